#pragma once

#include <QLocale>

// The station's texts are written in Chinese; an English translation is built in. Installs it on the
// application when `locale` asks for English, and takes it away otherwise, so the Chinese texts show. The first
// of the locale's UI languages (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG for the system's) that is Chinese or
// English decides; any other language gets the Chinese texts, and with them Qt's own texts (buttons, file
// dialogs) in Chinese from the system's Qt catalogue (Debian's qt6-translations-l10n) when it is there.
// Call it before the widgets are made: they take their texts when built. Returns true when the English translation is installed.
//
// `plain`: the language for a locale that names none (C, POSIX): the window's Chinese, or English for a program
// whose output is read in a terminal or a log, as tagwriter's is.
enum class PlainLocale
{
    Chinese,
    English,
};
bool installStationTranslation(const QLocale &locale = QLocale::system(), PlainLocale plain = PlainLocale::Chinese);
