#include "journalsettings.h"

#include "journal.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace {

// The INI reader splits a value at commas into a list; these keys want the text
// as it stood in the file.
QString textValue(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString().trimmed();
}

} // namespace

JournalSettings JournalSettings::load()
{
    // Always relative: config.ini lives in the working directory of the station.
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Journal"));
    JournalSettings values;
    values.path = textValue(settings, QStringLiteral("path"));
    values.station = textValue(settings, QStringLiteral("station"));
    values.url = textValue(settings, QStringLiteral("url"));
    const QString lease = textValue(settings, QStringLiteral("lease"));
    settings.endGroup();
    if (!lease.isEmpty()) {
        bool isNumber = false;
        const int rows = lease.toInt(&isNumber);
        if (isNumber && rows > 0)
            values.lease = rows;
        else
            values.leaseError = QCoreApplication::translate("JournalSettings",
                                                            "[Journal] lease=%1 is not a number of rows; %2 is used.")
                                    .arg(lease)
                                    .arg(values.lease);
    }
    // An empty value counts as no value: a journal needs a file and a station name.
    if (values.path.isEmpty())
        values.path = QStringLiteral("tagmill.db");
    if (values.station.isEmpty())
        values.station = Journal::defaultStation();
    return values;
}

KeptJournal KeptJournal::load()
{
    QSettings file(fileName(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Journal"));
    KeptJournal kept;
    // A hand-edited file is outside input: an identity is a short plain text.
    const QString identity = textValue(file, QStringLiteral("identity"));
    if (identity.size() <= 64)
        kept.identity = identity;
    kept.location = textValue(file, QStringLiteral("location")).left(1024);
    bool isNumber = false;
    const qint64 written = textValue(file, QStringLiteral("written")).toLongLong(&isNumber);
    kept.written = isNumber && written >= 0 ? written : -1;
    return kept;
}

bool KeptJournal::save() const
{
    QSettings file(fileName(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Journal"));
    file.setValue(QStringLiteral("identity"), identity);
    file.setValue(QStringLiteral("location"), location);
    file.setValue(QStringLiteral("written"), written);
    file.endGroup();
    file.sync();
    return file.status() == QSettings::NoError;
}
