/*
 * Keeps a per-thread chain of live collectors, linked through outer_, so that a report goes to the
 * innermost one on the calling thread and is dropped when there is none.
 */
#include "formats/damage.h"

namespace vellumark {

namespace {
thread_local DamageReports* currentReports = nullptr;
} // namespace

DamageReports::DamageReports() : outer_(currentReports) {
    currentReports = this;
}

DamageReports::~DamageReports() {
    currentReports = outer_;
}

void reportDamage(const char* formatName, const QString& missing) {
    if (currentReports) {
        currentReports->reports_ << QStringLiteral("%1: %2").arg(QLatin1String(formatName),
                                                                 missing);
    }
}

} // namespace vellumark
