#include "station/gs1list.h"
#include "station/hexdigits.h"

#include <QCoreApplication>

QString listSchemeName(ListScheme scheme)
{
    switch (scheme) {
    case ListScheme::Sgtin96: return QStringLiteral("SGTIN-96");
    case ListScheme::Grai96: return QStringLiteral("GRAI-96");
    case ListScheme::Counter: break;
    }
    return QStringLiteral("Counter");
}

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Gs1List", source);
}

gs1::Status refusal(const QString &why)
{
    gs1::Status status;
    status.error = why.toStdString();
    return status;
}

// What an operator can get wrong in the dialog or in config.ini, said in the station's language before the
// module is asked (its own texts are English, for its other users).
gs1::Status checkInput(const InitDataValues &values)
{
    const gs1::Scheme scheme = values.scheme == ListScheme::Sgtin96 ? gs1::Scheme::Sgtin96 : gs1::Scheme::Grai96;
    const QString name = listSchemeName(values.scheme);
    int prefixDigits = values.prefixDigits;
    if (values.scheme == ListScheme::Sgtin96) {
        const QString &gtin = values.gtin;
        if (gtin.size() != 14)
            return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "GTIN-14 应为 14 位数字，而不是 %1 位")).arg(gtin.size()));
        if (!isDecimalDigits(gtin))
            return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "GTIN %1 不全是数字")).arg(gtin.left(20)));
        const QChar check = QLatin1Char(gs1::gtinCheckDigit(gtin.left(13).toStdString()));
        if (gtin.at(13) != check)
            return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "GTIN %1 的校验位是 %2，应为 %3")).arg(gtin, gtin.at(13), check));
    } else {
        prefixDigits = int(values.companyPrefix.size());
        if (!isDecimalDigits(values.companyPrefix))
            return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "厂商识别代码 %1 不全是数字")).arg(values.companyPrefix.left(20)));
    }
    const gs1::Partition *partition = gs1::partitionFor(scheme, prefixDigits);
    if (!partition)
        return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "厂商识别代码为 %1 位，%2 不支持（须为 6 到 12 位）")).arg(prefixDigits).arg(name));
    if (values.scheme == ListScheme::Grai96) {
        if (!isDecimalDigits(values.assetType))
            return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "资产类型 %1 不全是数字")).arg(values.assetType.left(20)));
        if (values.assetType.size() != partition->referenceDigits)
            return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "厂商识别代码为 %1 位时，资产类型应为 %2 位，而不是 %3 位"))
                               .arg(prefixDigits)
                               .arg(partition->referenceDigits)
                               .arg(values.assetType.size()));
    }
    if (values.firstSerial > gs1::MaxSerial)
        return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "序列号 %1 超出 %2 的 38 位序列号字段（最大 %3）"))
                           .arg(values.firstSerial)
                           .arg(name)
                           .arg(gs1::MaxSerial));
    const quint64 count = values.number > 0 ? quint64(values.number) : 0;
    if (count > 0 && count - 1 > gs1::MaxSerial - values.firstSerial)
        return refusal(text(QT_TRANSLATE_NOOP("Gs1List", "从序列号 %1 起的 %2 个号码超出 %3 的 38 位序列号字段：最多 %4 个（最大序列号 %5）"))
                           .arg(values.firstSerial)
                           .arg(count)
                           .arg(name)
                           .arg(gs1::MaxSerial - values.firstSerial + 1)
                           .arg(gs1::MaxSerial));
    return {};
}

} // namespace

gs1::Status gs1FirstIdentity(const InitDataValues &values, gs1::Identity &out)
{
    if (values.scheme == ListScheme::Counter)
        return refusal(QStringLiteral("a counting list has no GS1 identity"));
    gs1::Status status = checkInput(values);
    if (!status.ok())
        return status;
    if (values.scheme == ListScheme::Sgtin96) {
        status = gs1::sgtinFromGtin(values.gtin.toStdString(), values.prefixDigits, values.firstSerial, values.filter,
                                    out);
        // The only warning: a filter value the scheme keeps reserved.
        if (!status.warning.empty())
            status.warning = text(QT_TRANSLATE_NOOP("Gs1List", "过滤值 %1 是 %2 的保留值")).arg(values.filter).arg(listSchemeName(values.scheme))
                                 .toStdString();
        return status;
    }
    gs1::Identity id;
    id.scheme = gs1::Scheme::Grai96;
    id.filter = 0; // "all others": the dialog asks for none
    id.companyPrefix = values.companyPrefix.toStdString();
    id.reference = values.assetType.toStdString();
    id.serial = values.firstSerial;
    out = id;
    return status;
}

gs1::Status checkGs1List(const InitDataValues &values, gs1::Epc &firstEpc)
{
    gs1::Identity first;
    gs1::Status status = gs1FirstIdentity(values, first);
    if (!status.ok())
        return status;
    const std::string warning = status.warning;
    status = gs1::checkSeries(first, values.number > 0 ? quint64(values.number) : 0, firstEpc);
    status.warning = warning; // the same filter warning, as the operator reads it
    return status;
}
