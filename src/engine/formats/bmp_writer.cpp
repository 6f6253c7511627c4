#include "formats/writers.h"

namespace vellumark {

QByteArray encodeBmp(const QImage&) {
    return {};
}

} // namespace vellumark
