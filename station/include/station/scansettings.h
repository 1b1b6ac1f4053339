#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

class ConfigReader;

// The [Scan] section of config.ini: how a scanned product becomes an EPC.
struct ScanSettings
{
    // Where the serial of a GTIN scanned without one comes from.
    enum class SerialSource {
        Pool, // the GTIN's next serial, shared by every station of the journal (leased blocks)
        Tid,  // the low 38 bits of the tag's TID serial number
    };
    // A company prefix length for the GTIN-14s whose digits after the indicator digit start with `leading` (the
    // GTIN-13 form, as company prefix lists give it: the prefix does not depend on the indicator).
    struct PrefixRule
    {
        QString leading;
        int digits = 0;
    };

    int prefixDigits = 0;          // for every GTIN no rule names; 0: none (such a GTIN is refused)
    QList<PrefixRule> prefixRules; // the longest `leading` that matches wins
    unsigned filter = 1;           // 0..7; 1: point of sale
    quint64 firstSerial = 1;       // of a GTIN met for the first time (fixed then, in the journal)
    SerialSource serial = SerialSource::Pool;
    QString productsPath;             // the CSV of GTIN,name read (empty: none)
    QHash<QString, QString> products; // GTIN-14 -> name
    // False when a setting without which nothing may be written is wrong (its problem is in the reader's problems).
    bool usable = true;

    // The company prefix length of `gtin14`: the longest rule that matches, else prefixDigits; 0 when not known.
    int prefixDigitsFor(const QString &gtin14) const
    {
        int best = -1;
        int digits = prefixDigits;
        for (const PrefixRule &rule : prefixRules)
            if (QStringView(gtin14).mid(1).startsWith(rule.leading) && rule.leading.size() > best) {
                best = int(rule.leading.size());
                digits = rule.digits;
            }
        return digits;
    }
    // The product's name from the products CSV; empty when it names none.
    QString productName(const QString &gtin14) const { return products.value(gtin14); }
};

// Reads [Scan], every value checked; problems go to `config` in the window's language, and a wrong value without
// which nothing may be written clears `usable`.
ScanSettings readScanSettings(ConfigReader &config);
