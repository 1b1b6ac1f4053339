#include "station/generatedlist.h"

#include "station/gs1list.h"

#include <gs1/epc.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("GeneratedList", source);
}

} // namespace

EpcSeries::EpcSeries(const unsigned char first[12], int rows, std::function<void(unsigned char *)> step)
    : m_rows(std::max(0, rows)), m_step(std::move(step))
{
    std::array<unsigned char, 12> epc;
    std::memcpy(epc.data(), first, epc.size());
    m_marks.reserve(size_t(m_rows / MarkRows + 1));
    for (int row = 0; row < m_rows; ++row) {
        if (row % MarkRows == 0)
            m_marks.push_back(epc);
        m_step(epc.data());
    }
}

QString EpcSeries::epcText(int row) const
{
    if (row < 0 || row >= m_rows)
        return QString();
    // From the last row asked for when it lies before this one within its stretch, else from the mark.
    if (!(m_at >= 0 && m_at <= row && row - m_at < MarkRows)) {
        m_at = row - row % MarkRows;
        m_epc = m_marks[size_t(row / MarkRows)];
    }
    for (; m_at < row; ++m_at)
        m_step(m_epc.data());
    static const char hex[] = "0123456789ABCDEF";
    char text[24];
    for (int i = 0; i < 12; ++i) {
        text[2 * i] = hex[m_epc[size_t(i)] >> 4];
        text[2 * i + 1] = hex[m_epc[size_t(i)] & 15];
    }
    return QString::fromLatin1(text, 24);
}

GeneratedList generateList(const InitDataValues &values, bool series)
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
        if (series) {
            out.series = std::make_unique<EpcSeries>(firstEpc.data(), count,
                                                     [](unsigned char *epc) { gs1::nextSerial(epc); });
            model.reset();
        } else {
            model->reserve(count);
            gs1::Epc epc = firstEpc;
            for (qint32 i = 0; i < count; ++i) {
                if (i > 0)
                    gs1::nextSerial(epc.data());
                model->appendEpc(epc.data());
            }
        }
        // The scheme in the key: the same first EPC counted by serial is another list than counted in hex or
        // decimal.
        out.identity = ListIdentity::generated(QString::fromStdString(gs1::toHex(firstEpc)), values.number,
                                               listSchemeName(values.scheme));
    } else {
        if (series) {
            const bool decimal = values.decimal;
            out.series = std::make_unique<EpcSeries>(
                values.firstEpc, count, [decimal](unsigned char *epc) { advanceEpcCounter(epc, decimal); });
            model.reset();
        } else {
            unsigned char counter[12];
            std::memcpy(counter, values.firstEpc, sizeof counter);
            model->reserve(count);
            for (qint32 i = 0; i < count; ++i) {
                model->appendEpc(counter);
                advanceEpcCounter(counter, values.decimal);
            }
        }
        const QString first = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(values.firstEpc), int(sizeof values.firstEpc)).toHex().toUpper());
        out.identity = ListIdentity::generated(first, values.number,
                                               values.decimal ? QStringLiteral("Dec") : QStringLiteral("Hex"));
    }
    out.identity.name = values.name;
    out.model = std::move(model);
    return out;
}
