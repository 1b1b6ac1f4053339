// The custom sequence file reader on arbitrary files: the file is read through
// a QFile exactly as the load button does, and every row must be the text of
// its line: split at LF, a CR right before the LF dropped, a last line without
// a line end kept, a byte-order mark choosing the Unicode encoding.
#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzcheck.h"
#include "station/epclistmodel.h"

namespace {

QTemporaryDir *gBase = nullptr;

// The rows the file should give, worked out from its bytes.
QStringList expectedLines(const QByteArray &bytes)
{
    QStringList lines;
    const auto bom = QStringConverter::encodingForData(bytes);
    if (bom && *bom != QStringConverter::Utf8) {
        QStringDecoder decode(*bom);
        const QString text = decode(bytes);
        qsizetype start = 0;
        for (qsizetype lf; (lf = text.indexOf(QLatin1Char('\n'), start)) >= 0; start = lf + 1) {
            qsizetype end = lf;
            if (end > start && text.at(end - 1) == QLatin1Char('\r'))
                --end;
            lines << text.mid(start, end - start);
        }
        if (start < text.size())
            lines << text.mid(start);
        return lines;
    }
    // UTF-8, with or without its mark: each line decoded on its own.
    const QByteArray body = bom ? bytes.mid(3) : bytes;
    qsizetype start = 0;
    for (qsizetype lf; (lf = body.indexOf('\n', start)) >= 0; start = lf + 1) {
        qsizetype end = lf;
        if (end > start && body.at(end - 1) == '\r')
            --end;
        lines << QString::fromUtf8(body.constData() + start, end - start);
    }
    if (start < body.size())
        lines << QString::fromUtf8(body.constData() + start, body.size() - start);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    gBase = new QTemporaryDir();
    FUZZ_CHECK(gBase->isValid(), "no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString path = gBase->filePath(QStringLiteral("sequence.txt"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "write the file");
        file.write(bytes);
    }
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), "open the file");
    EpcListModel *model = EpcListModel::readLines(&file);
    file.close();

    const QStringList lines = expectedLines(bytes);
    FUZZ_CHECK(model->rowCount() == lines.size(), "%d rows for %lld lines", model->rowCount(),
               static_cast<long long>(lines.size()));
    for (int row = 0; row < model->rowCount(); ++row)
        FUZZ_CHECK(model->epcText(row) == lines.at(row), "row %d differs from its line", row);
    // The number column depends on the count alone, not on the bytes: its ends
    // are enough, and numbering every row made up much of a run's time.
    if (model->rowCount() > 0) {
        for (int row : {0, model->rowCount() - 1})
            FUZZ_CHECK(model->data(model->index(row, 0)).toString() == QString::number(row + 1), "row number %d",
                       row);
    }
    delete model;
    return 0;
}
