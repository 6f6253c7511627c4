#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace vellumark {

// The one exception type for failures a user must read. The message is shown exactly as
// carried: the gui puts it in a message box, the batch tool prints it on standard error.
class Error : public std::exception {
public:
    explicit Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The message as an error box shows it: a full stop is added when the last character sorts
// after the full stop ("...file" gets one, "...(.jp)" and "...done." do not).
QString withFullStop(const QString& message);

} // namespace vellumark
