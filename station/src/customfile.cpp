#include "station/customfile.h"

#include "config/regularfile.h"

#include "station/epclistmodel.h"
#include "station/initdata.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>

#include <cstring>
#include <optional>

namespace {

constexpr qint64 ChunkSize = 1 << 16;
// A line is an EPC, a CR and the LF: whatever is longer is refused unread.
constexpr qsizetype MaxLineBytes = 26;

// Splits the bytes into lines, checks each line as it ends, and keeps no more of a
// line than an EPC takes.
class LineReader
{
public:
    LineReader(EpcListModel &list, const QString &fileName) : m_list(list), m_fileName(fileName) {}

    // False once the file is refused.
    bool feed(const char *p, qsizetype size)
    {
        const char *end = p + size;
        while (p < end && m_error.isEmpty()) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *stop = lf ? lf : end;
            if (m_pending.size() + (stop - p) > MaxLineBytes)
                return refuseLine(m_line + 1);
            m_pending.append(p, stop - p);
            if (!lf)
                break;
            endLine();
            p = lf + 1;
        }
        return m_error.isEmpty();
    }

    // The end of the file: a last line without a line end counts too.
    void finish()
    {
        if (m_error.isEmpty() && !m_pending.isEmpty())
            endLine();
        if (m_error.isEmpty() && m_list.rowCount() == 0)
            m_error = CustomFile::tr("文件 %1 中没有EPC，文件未读取。").arg(m_fileName);
    }

    const QString &error() const { return m_error; }

private:
    bool refuseLine(int line)
    {
        m_error = QCoreApplication::translate("EpcGroups", "文件 %1 第 %2 行不是24位十六进制数字的EPC，文件未读取。")
                      .arg(m_fileName, QString::number(line));
        return false;
    }

    void endLine()
    {
        ++m_line;
        if (m_pending.endsWith('\r'))
            m_pending.chop(1);
        // Blank lines at the end are an editor's habit; one between EPCs is no EPC.
        if (m_pending.isEmpty()) {
            if (m_firstBlank == 0)
                m_firstBlank = m_line;
            return;
        }
        unsigned char epc[12];
        if (m_firstBlank != 0) {
            refuseLine(m_firstBlank);
        } else if (!parseEpcDigits(m_pending.constData(), m_pending.size(), epc)) {
            refuseLine(m_line);
        } else if (m_list.rowCount() == MaxListRows) {
            m_error = CustomFile::tr("文件 %1 超过 %2 行的上限，文件未读取。").arg(m_fileName, QString::number(MaxListRows));
        } else {
            m_list.appendEpc(epc);
        }
        m_pending.clear();
    }

    EpcListModel &m_list;
    const QString m_fileName;
    QByteArray m_pending;
    int m_line = 0;
    int m_firstBlank = 0;
    QString m_error;
};

} // namespace

CustomFile CustomFile::read(QIODevice *device, const QString &fileName)
{
    CustomFile file;
    auto list = std::make_unique<EpcListModel>();
    if (!device->isSequential() && device->size() > 0)
        list->reserve(qMin<qint64>(device->size() / 25 + 1, MaxListRows));
    LineReader lines(*list, fileName);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::optional<QStringDecoder> decode; // a file marked as UTF-16 or UTF-32
    bool first = true;
    for (;;) {
        QByteArray chunk = device->read(ChunkSize);
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
        if (first) {
            first = false;
            const auto bom = QStringConverter::encodingForData(chunk);
            if (bom == QStringConverter::Utf8)
                chunk.remove(0, 3);
            else if (bom)
                decode.emplace(*bom);
        }
        if (decode)
            chunk = QString((*decode)(chunk)).toUtf8();
        if (!lines.feed(chunk.constData(), chunk.size()))
            break;
    }
    if (lines.error().isEmpty() && !device->atEnd() && !device->isSequential()) {
        file.error = tr("读取文件 %1 失败：%2").arg(fileName, device->errorString());
        return file;
    }
    lines.finish();
    file.error = lines.error();
    if (!file.error.isEmpty())
        return file;
    int a = 0;
    int b = 0;
    if (list->findRepeat(a, b)) {
        // Every row is a line: blank lines come only after the last row.
        file.error = tr("文件 %1 第 %2 行与第 %3 行是同一个EPC %4，文件未读取。")
                         .arg(fileName, QString::number(a + 1), QString::number(b + 1), list->epcText(a));
        return file;
    }
    file.identity = ListIdentity::fileHashed(fileName, hash.result());
    file.list = std::move(list);
    return file;
}

CustomFile CustomFile::read(const QString &path)
{
    QFile device;
    const QString name = QFileInfo(path).fileName();
    QString why;
    if (!openRegularFile(device, path, FileReaders::Anyone, &why)) {
        CustomFile file;
        file.error = tr("打开文件 %1 失败：%2").arg(name, why);
        return file;
    }
    return read(&device, name);
}
