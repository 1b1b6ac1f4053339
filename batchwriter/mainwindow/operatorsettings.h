#pragma once

#include <QCoreApplication>
#include <QKeySequence>
#include <QStringList>

class ConfigReader;

// What config.ini says of the operator's keys and the station's sounds:
//   [Keys] write (F9), read (F8), stop (Esc), fullscreen (F11): a key each, as Qt names it ("F9", "Ctrl+Return");
//   [Sound] volume (0..100, 80) and mute (0/1, 0).
struct OperatorSettings
{
    Q_DECLARE_TR_FUNCTIONS(OperatorSettings)

public:
    QKeySequence writeKey{Qt::Key_F9};
    QKeySequence readKey{Qt::Key_F8};
    QKeySequence stopKey{Qt::Key_Escape};
    QKeySequence fullScreenKey{Qt::Key_F11};
    int volume = 80;
    bool muted = false;
    QStringList problems;

    static OperatorSettings load(ConfigReader &config);
};
