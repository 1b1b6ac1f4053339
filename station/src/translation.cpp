#include "station/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

bool wantsEnglish(const QLocale &locale, PlainLocale plain)
{
    for (const QString &name : locale.uiLanguages()) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::Chinese)
            return false;
        if (language == QLocale::English)
            return true;
    }
    return locale.language() == QLocale::C && plain == PlainLocale::English;
}

// Qt's own texts (the buttons of a box, the file dialog) in Chinese, from the catalogue the system's Qt
// came with; without it they stay in English.
bool installQtChinese(QTranslator &translator)
{
    if (translator.isEmpty()
        && !translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

} // namespace

bool installStationTranslation(const QLocale &locale, PlainLocale plain)
{
    // One translator of each kind for the whole process, each loaded at most once.
    static QTranslator english;
    static QTranslator qtChinese;
    QCoreApplication::removeTranslator(&english);
    QCoreApplication::removeTranslator(&qtChinese);
    if (!wantsEnglish(locale, plain)) {
        installQtChinese(qtChinese);
        return false;
    }
    if (english.isEmpty() && !english.load(QStringLiteral(":/i18n/batchwriter_en.qm")))
        return false;
    return QCoreApplication::installTranslator(&english);
}
