#pragma once

#include <QString>

class ConfigReader;

constexpr int DefaultWriteTimeout = 1000;
// The longest pause after a tag: ten minutes.
constexpr int MaxWriteTimeout = 600000;

// The pause after each written tag, section Write, key timeout, in ms.
struct WriteTimeout
{
    int ms;          // the pause to use
    bool valid;      // false: the key holds no whole number from 0 to MaxWriteTimeout, and `ms` is the default
    QString text;    // the key's text as it stands in the file
    QString problem; // when not valid: what is wrong, in the window's language
};
WriteTimeout readWriteTimeout(ConfigReader &config);
WriteTimeout readWriteTimeout();
// readWriteTimeout().ms.
int writeTimeout();
// [Write] verify: anything but 0 keeps verified writing; a value other than 0 or 1 is a problem.
bool writeVerify(ConfigReader &config);


// What the verified cycle does with a tag after its read-back ([Write] lock).
enum class LockMode { None, Password, Permanent };
struct LockSettings
{
    LockMode mode = LockMode::None;
    QString keyFile;          // [Write] key_file: the site key, for a password lock
    bool killPassword = false; // [Write] kill_password=derived: a kill password derived as the access password is
    QString problem;           // a value of these keys outside their choices: no writing starts (a mistyped lock
                               // would otherwise write tags unlocked)
};
// [Write] lock (none, password, permanent), key_file and kill_password (none, derived); a value outside these is a
// problem. The key file is read when writing starts, not here.
LockSettings readLockSettings(ConfigReader &config);
