#include "station/generatedlist.h"

#include "station/gs1list.h"

#include <gs1/epc.h>

#include <QCoreApplication>

#include <cstring>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("GeneratedList", source);
}

} // namespace

GeneratedList generateList(const InitDataValues &values)
{
    GeneratedList out;
    if (!values.refusal.isEmpty())
        return out;
    if (values.number > MaxListRows) {
        // Only a number from config.ini can be this large: the dialog stops far below.
        out.refusal = text(QT_TRANSLATE_NOOP("GeneratedList", "标签数量 %1 超过上限 %2（config.ini 中 [InitData] number），未生成序列表。"))
                          .arg(values.number)
                          .arg(MaxListRows);
        return out;
    }
    const qint32 count = values.number > 0 ? values.number : 0;
    auto model = std::make_unique<EpcListModel>();
    if (values.scheme != ListScheme::Counter) {
        // Checked whole before a row is made: a list past the serial field is none.
        gs1::Identity first;
        gs1::Epc firstEpc{};
        gs1::Status status = gs1FirstIdentity(values, first);
        if (status.ok())
            status = gs1::checkSeries(first, quint64(count), firstEpc);
        if (!status.ok()) {
            out.refusal = text(QT_TRANSLATE_NOOP("GeneratedList", "%1 序列表未生成：%2"))
                              .arg(listSchemeName(values.scheme), QString::fromStdString(status.error));
            return out;
        }
        model->reserve(count);
        gs1::Epc epc = firstEpc;
        for (qint32 i = 0; i < count; ++i) {
            if (i > 0)
                gs1::nextSerial(epc.data());
            model->appendEpc(epc.data());
        }
        // The scheme in the key: the same first EPC counted by serial is another list than counted in hex or
        // decimal.
        out.identity = ListIdentity::generated(QString::fromStdString(gs1::toHex(firstEpc)), values.number,
                                               listSchemeName(values.scheme));
    } else {
        unsigned char counter[12];
        std::memcpy(counter, values.firstEpc, sizeof counter);
        model->reserve(count);
        for (qint32 i = 0; i < count; ++i) {
            model->appendEpc(counter);
            advanceEpcCounter(counter, values.decimal);
        }
        const QString first = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(values.firstEpc), int(sizeof values.firstEpc)).toHex().toUpper());
        out.identity = ListIdentity::generated(first, values.number,
                                               values.decimal ? QStringLiteral("Dec") : QStringLiteral("Hex"));
    }
    out.model = std::move(model);
    return out;
}
