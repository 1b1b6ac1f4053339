/*
 * Turns the dialog's or the settings' GS1 values into the identity of the first row and checks the
 * whole series from it. checkGs1List() builds on gs1FirstIdentity() and returns at its first
 * error.
 */
#include "gs1list.h"

QString listSchemeName(ListScheme scheme)
{
    switch (scheme) {
    case ListScheme::Sgtin96: return QStringLiteral("SGTIN-96");
    case ListScheme::Grai96: return QStringLiteral("GRAI-96");
    case ListScheme::Counter: break;
    }
    return QStringLiteral("Counter");
}

gs1::Status gs1FirstIdentity(const InitDataValues &values, gs1::Identity &out)
{
    if (values.scheme == ListScheme::Sgtin96)
        return gs1::sgtinFromGtin(values.gtin.toStdString(), values.prefixDigits, values.firstSerial, values.filter,
                                  out);
    gs1::Status status;
    if (values.scheme != ListScheme::Grai96) {
        status.error = "a counting list has no GS1 identity";
        return status;
    }
    gs1::Identity id;
    id.scheme = gs1::Scheme::Grai96;
    id.filter = 0; // "all others": the dialog asks for none
    id.companyPrefix = values.companyPrefix.toStdString();
    id.reference = values.assetType.toStdString();
    id.serial = values.firstSerial;
    // The length of the prefix picks the partition, so a wrong length is refused here with its
    // digit count; `out` is still untouched then.
    if (!gs1::partitionFor(gs1::Scheme::Grai96, int(id.companyPrefix.size()))) {
        status.error = "a company prefix of " + std::to_string(id.companyPrefix.size()) +
                       " digits has no partition (GRAI-96 takes 6 to 12)";
        return status;
    }
    out = id;
    return status;
}

gs1::Status checkGs1List(const InitDataValues &values, gs1::Epc &firstEpc)
{
    gs1::Identity first;
    gs1::Status status = gs1FirstIdentity(values, first);
    if (!status.ok())
        return status;
    // The next status overwrites this one. The earlier warning is put back only when the series
    // check has none of its own.
    const std::string warning = status.warning;
    status = gs1::checkSeries(first, values.number > 0 ? quint64(values.number) : 0, firstEpc);
    if (status.warning.empty())
        status.warning = warning;
    return status;
}
