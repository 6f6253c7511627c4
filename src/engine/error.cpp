#include "error.h"

namespace vellumark {

QString withFullStop(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar(u'.')) {
        return message + u'.';
    }
    return message;
}

} // namespace vellumark
