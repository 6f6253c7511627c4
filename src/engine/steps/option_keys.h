#pragma once

#include <QString>
#include <QStringList>

namespace vellumark::steps {

struct StepState;

// One option by its settings-file key, as reading the settings file puts it in place.
struct OptionKey {
    const char* key;
    void (*apply)(StepState& state, const QString& value);
};

// The key of that name, matched without regard to case, or null.
const OptionKey* findOptionKey(const QString& key);

// The keys in the order the settings file holds them.
QStringList optionKeyNames();

// The settings file's integer encoding: decimal with an optional sign, or hexadecimal after
// "$", "0x" or "0X". Throws Error naming the key for anything else.
int parseSettingInteger(const QString& key, const QString& value);

} // namespace vellumark::steps
