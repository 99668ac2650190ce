// The name of one setting of a CVars store. Each key is defined once, as a
// constant (the client's are in settingkeys.h); a bare string is no key.
#pragma once

#include <QString>

class SettingKey {
public:
    constexpr explicit SettingKey(const char* name)
        : name_(name)
    {
    }

    QString Name() const { return QString::fromLatin1(name_); }

private:
    const char* name_;
};
