#pragma once

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

class ConfigReader;

// How a generated list makes its EPCs: counting on from a first EPC, or a GS1
// identity whose serial counts.
enum class ListScheme : quint8 { Counter, Sgtin96, Grai96 };

// The longest list, generated or read from a file: 120 MB of EPCs. A longer one is
// refused, so a mistyped number cannot leave the station building it at start-up.
constexpr int MaxListRows = 10000000;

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
    // The list's name an operator gives it ([InitData] name): shown in the window, the exports and the dashboard.
    QString name;

    // Set when a value of the file would make other EPCs than meant (a first EPC that
    // is none, an unknown scheme): no list may be made from these values. The reader's
    // problems hold the same sentence.
    QString refusal;
};

// Parses exactly 24 hex digits (either letter case) into 12 bytes; false for anything else.
bool parseEpcDigits(const char *text, qsizetype size, unsigned char out[12]);
bool parseEpcDigits(QStringView text, unsigned char out[12]);

// The InitData section through the settings reader: every value checked, its problems in `config`.
InitDataValues loadInitData(ConfigReader &config);
// The same from config.ini, its problems left aside (the dialog's preset).
InitDataValues loadInitData();
// Sets the InitData keys of the list in config.ini and nothing else: every other byte of the
// file stays. False, with `error` (may be null) in the window's language, when it cannot be saved.
bool saveInitData(const InitDataValues &values, QString *error = nullptr);
