#pragma once

#include <QString>
#include <QStringList>

namespace vellumark {

// A reader that still gives a picture from a damaged file (rows past the end of a file cut
// short filled in, a broken scan decoded as far as it goes) says here what is missing. The
// picture is shown and saved; the folder run counts it as damaged and the gui says so.
void reportDamage(const char* formatName, const QString& missing);

// Collects the reports the readers make on this thread while it lives.
class DamageReports {
public:
    DamageReports();
    ~DamageReports();
    DamageReports(const DamageReports&) = delete;
    DamageReports& operator=(const DamageReports&) = delete;

    // The reports, joined into one sentence part; empty when the picture is whole.
    QString text() const { return reports_.join(QStringLiteral("; ")); }
    void clear() { reports_.clear(); }

private:
    friend void reportDamage(const char* formatName, const QString& missing);
    DamageReports* outer_;
    QStringList reports_;
};

} // namespace vellumark
