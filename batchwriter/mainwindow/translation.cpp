/*
 * Installs the English translator when the locale's languages call for it, otherwise leaves it
 * out. Removing it first lets a repeat call follow a changed locale.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QTranslator>

namespace {

bool wantsEnglish(const QLocale &locale)
{
    // The first Chinese or English entry decides: French, English, Chinese gives true.
    for (const QString &name : locale.uiLanguages()) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::Chinese)
            return false;
        if (language == QLocale::English)
            return true;
    }
    return false;
}

} // namespace

bool installStationTranslation(const QLocale &locale)
{
    // One translator for the whole process, installed at most once.
    static QTranslator english;
    QCoreApplication::removeTranslator(&english);
    if (!wantsEnglish(locale))
        return false;
    // A translator already loaded is reused.
    if (english.isEmpty() && !english.load(QStringLiteral(":/i18n/batchwriter_en.qm")))
        return false;
    return QCoreApplication::installTranslator(&english);
}
