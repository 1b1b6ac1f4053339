#pragma once

#include "journal/journal.h"

#include <QByteArray>
#include <QString>

// The lists, EPCs and TIDs the journal tests record, on either back end.
namespace JournalRows {

inline const QString kFirst = QStringLiteral("3012D89B7009DFC000002711");

// A generated list of 1,000 rows from kFirst.
inline ListIdentity listA()
{
    return ListIdentity::generated(kFirst, 1000, QStringLiteral("Hex"));
}

// A custom file of one row.
inline ListIdentity listB()
{
    return ListIdentity::file(QStringLiteral("order-7.txt"), QByteArray("E200000000000000000000AA\n"));
}

inline QString epc(int n)
{
    return QStringLiteral("3012D89B7009DFC0%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

inline QString tid(int n)
{
    return QStringLiteral("E2801160%1").arg(n, 16, 16, QLatin1Char('0')).toUpper();
}

} // namespace JournalRows
