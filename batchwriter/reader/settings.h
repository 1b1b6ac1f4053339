#pragma once

#include <QString>
#include <QtGlobal>

// How a generated list makes its EPCs: counting on from a first EPC, or a GS1
// identity whose serial counts.
enum class ListScheme : quint8 { Counter, Sgtin96, Grai96 };

// Values of the list initialisation, kept in the InitData section of config.ini.
struct InitDataValues
{
    unsigned char firstEpc[12]; // Counter: the first EPC; a GS1 list: its first EPC as made
    bool decimal;               // Counter: the way the digits count
    qint32 number;              // the number of tags, whatever the scheme

    ListScheme scheme = ListScheme::Counter;
    // GS1 lists. Digit strings keep their leading zeros.
    QString gtin;          // SGTIN-96: the GTIN-14
    int prefixDigits = 7;  // SGTIN-96: length of the company prefix within the GTIN
    unsigned filter = 0;   // SGTIN-96: the filter value, 0 to 7
    QString companyPrefix; // GRAI-96
    QString assetType;     // GRAI-96: 12 minus the prefix's digits, may be empty
    quint64 firstSerial = 0;
};

constexpr int DefaultWriteTimeout = 1000;

// The pause after each written tag, section Write, key timeout, in ms.
struct WriteTimeout
{
    int ms;       // the pause to use
    bool valid;   // false: the key holds no whole number, and `ms` is the default
    QString text; // the key's text as it stands in the file
};
WriteTimeout readWriteTimeout();
// readWriteTimeout().ms: missing or not a whole number gives DefaultWriteTimeout.
int writeTimeout();
InitDataValues loadInitData();
// Writes only the InitData section; everything else in the file stays.
void saveInitData(const InitDataValues &values);
