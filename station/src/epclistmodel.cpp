#include "station/epclistmodel.h"

#include "station/generatedlist.h"

#include "station/gs1list.h"
#include "station/hex.h"
#include "station/hexdigits.h"

#include <gs1/epc.h>

#include <QColor>
#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <type_traits>

namespace {

constexpr int SlotSize = 12;
constexpr int EpcDigits = 24;
constexpr int UriColumn = 2;
// The row's state in words, beside its colour.
constexpr int StateColumn = 3;

// For every ASCII character: -1 if it is no hex digit, else its value, plus 16 for
// A-F and 32 for a-f. A table, because file loading parses every line with it.
struct HexTable
{
    signed char entry[128];
    constexpr HexTable() : entry()
    {
        for (int c = 0; c < 128; ++c)
            entry[c] = -1;
        for (int c = '0'; c <= '9'; ++c)
            entry[c] = static_cast<signed char>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c)
            entry[c] = static_cast<signed char>(c - 'A' + 10 + 16);
        for (int c = 'a'; c <= 'f'; ++c)
            entry[c] = static_cast<signed char>(c - 'a' + 10 + 32);
    }
};
constexpr HexTable kHex;

template<typename Char>
inline int hexEntry(Char c)
{
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    return code < 128 ? kHex.entry[code] : -1;
}

// Parses 24 hex digits of one letter case into 12 bytes. `lower` tells the case
// (digits only count as upper case). False for anything else.
template<typename Char>
bool parseEpc(const Char *p, qsizetype size, unsigned char out[SlotSize], bool &lower)
{
    if (size != EpcDigits)
        return false;
    int cases = 0;
    for (int i = 0; i < SlotSize; ++i) {
        const int hi = hexEntry(p[2 * i]);
        const int lo = hexEntry(p[2 * i + 1]);
        if ((hi | lo) < 0)
            return false;
        cases |= hi | lo;
        out[i] = static_cast<unsigned char>((hi & 0x0F) << 4 | (lo & 0x0F));
    }
    // Upper and lower case letters mixed: kept as text, to give back what was stored.
    if ((cases & 0x30) == 0x30)
        return false;
    lower = cases & 0x20;
    return true;
}

QString formatEpc(const unsigned char *bytes, bool lower)
{
    static const char upperDigits[] = "0123456789ABCDEF";
    static const char lowerDigits[] = "0123456789abcdef";
    const char *digits = lower ? lowerDigits : upperDigits;
    QString text(EpcDigits, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < SlotSize; ++i) {
        out[2 * i] = QLatin1Char(digits[bytes[i] >> 4]);
        out[2 * i + 1] = QLatin1Char(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// Files are read in chunks of up to 1 MB.
constexpr qint64 ChunkSize = 1 << 20;

// How much to ask a device for next: QIODevice::read sets aside all it is
// asked for before reading, so a file is asked for no more than it still holds
// (a short file costs no megabyte), and at its end for 1 byte, which is enough
// to see the end. A stream, or a file that reports no size (as under /proc),
// is asked for whole chunks.
qint64 nextReadSize(const QIODevice *device)
{
    if (device->isSequential())
        return ChunkSize;
    const qint64 left = device->size() - device->pos();
    if (left > 0)
        return left < ChunkSize ? left : ChunkSize;
    return device->pos() == 0 ? ChunkSize : 1;
}

} // namespace

void advanceEpcCounter(unsigned char epc[12], bool decimal)
{
    if (!decimal) {
        for (int i = SlotSize - 1; i >= 0; --i) {
            epc[i] = static_cast<unsigned char>(epc[i] + 1);
            if (epc[i] != 0x00)
                return;
        }
        return; // the carry out of the first byte is dropped: the counter wraps to zero
    }
    // Digit by digit from the last: 9 and F go to 0 and carry, any other digit
    // counts on by one.
    for (int i = SlotSize - 1; i >= 0; --i) {
        unsigned char &b = epc[i];
        const int low = b & 0x0F;
        if (low != 0x9 && low != 0xF) {
            b = static_cast<unsigned char>(b + 1);
            return;
        }
        const int high = b >> 4;
        if (high != 0x9 && high != 0xF) {
            b = static_cast<unsigned char>((high + 1) << 4);
            return;
        }
        b = 0x00;
    }
    // Likewise dropped: a counter of all nines wraps to zero.
}

EpcListModel::EpcListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void EpcListModel::reserve(qsizetype rows)
{
    if (rows > 0)
        m_slots.reserve(size_t(rows) * SlotSize);
}

void EpcListModel::appendEpc(const unsigned char epc[12])
{
    const size_t at = m_slots.size();
    m_slots.resize(at + SlotSize);
    std::memcpy(m_slots.data() + at, epc, SlotSize);
    if (!m_kinds.empty())
        m_kinds.push_back(UpperHex);
}

void EpcListModel::appendText(QStringView text)
{
    const qsizetype row = qsizetype(m_slots.size() / SlotSize);
    m_slots.resize(m_slots.size() + SlotSize);
    if (!m_kinds.empty())
        m_kinds.push_back(UpperHex);
    storeText(row, text);
}

void EpcListModel::storeText(qsizetype row, QStringView text)
{
    unsigned char *slot = m_slots.data() + row * SlotSize;
    bool lower = false;
    Kind kind = Text;
    if (parseEpc(text.utf16(), text.size(), slot, lower))
        kind = lower ? LowerHex : UpperHex;

    if (kind == Text) {
        const qint64 offset = m_texts.size();
        const quint32 length = quint32(text.size());
        m_texts.append(text);
        std::memcpy(slot, &offset, sizeof offset);
        std::memcpy(slot + sizeof offset, &length, sizeof length);
    }
    // Lists of upper-case EPCs only, the usual case, need no kind per row.
    if (kind != UpperHex && m_kinds.empty())
        m_kinds.assign(m_slots.size() / SlotSize, UpperHex);
    if (!m_kinds.empty())
        m_kinds[size_t(row)] = kind;
}

EpcListModel *EpcListModel::copyRows() const
{
    auto *copy = new EpcListModel;
    copy->m_slots = m_slots;
    copy->m_kinds = m_kinds;
    copy->m_texts = m_texts;
    return copy;
}

QString EpcListModel::epcText(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    const unsigned char *slot = m_slots.data() + size_t(row) * SlotSize;
    const Kind kind = m_kinds.empty() ? UpperHex : m_kinds[size_t(row)];
    if (kind != Text)
        return formatEpc(slot, kind == LowerHex);
    qint64 offset = 0;
    quint32 length = 0;
    std::memcpy(&offset, slot, sizeof offset);
    std::memcpy(&length, slot + sizeof offset, sizeof length);
    return m_texts.mid(offset, length);
}

int EpcListModel::rowOfEpc(const QString &epc) const
{
    if (epc.size() != EpcDigits || !isHexDigits(epc))
        return -1;
    unsigned char bytes[SlotSize];
    hexToBytes(epc, bytes, SlotSize);
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row) {
        const unsigned char *slot = m_slots.data() + size_t(row) * SlotSize;
        const Kind kind = m_kinds.empty() ? UpperHex : m_kinds[size_t(row)];
        if (kind != Text ? std::memcmp(slot, bytes, SlotSize) == 0
                         : epcText(row).compare(epc, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

QString EpcListModel::uriText(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    unsigned char bytes[SlotSize];
    const unsigned char *epc = m_slots.data() + size_t(row) * SlotSize;
    if (!m_kinds.empty() && m_kinds[size_t(row)] == Text) {
        // Mixed letter case is still an EPC; anything else has no URI.
        const QString text = epcText(row);
        if (text.size() != EpcDigits)
            return QString();
        for (int i = 0; i < SlotSize; ++i) {
            const int hi = hexEntry(text.at(2 * i).unicode());
            const int lo = hexEntry(text.at(2 * i + 1).unicode());
            if ((hi | lo) < 0)
                return QString();
            bytes[i] = static_cast<unsigned char>((hi & 0x0F) << 4 | (lo & 0x0F));
        }
        epc = bytes;
    }
    char uri[gs1::MaxUriLength];
    const size_t length = gs1::writePureIdentityUri(epc, SlotSize, uri, sizeof uri);
    return QString::fromLatin1(uri, qsizetype(length));
}

bool EpcListModel::isEpc(int row) const
{
    if (row < 0 || row >= rowCount())
        return false;
    // Only texts outside the slots need a look: a slot holds 24 hex digits.
    if (m_kinds.empty() || m_kinds[size_t(row)] != Text)
        return true;
    const QString text = epcText(row);
    if (text.size() != EpcDigits)
        return false;
    for (const QChar c : text) {
        if (hexEntry(c.unicode()) < 0)
            return false;
    }
    return true;
}

void EpcListModel::dropTrailingEmptyRows()
{
    qsizetype rows = rowCount();
    while (rows > 0 && !m_kinds.empty() && m_kinds[size_t(rows - 1)] == Text && epcText(int(rows - 1)).isEmpty())
        --rows;
    m_slots.resize(size_t(rows) * SlotSize);
    if (!m_kinds.empty())
        m_kinds.resize(size_t(rows));
}

int EpcListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_slots.size() / SlotSize);
}

int EpcListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant EpcListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == 1)
            return epcText(index.row());
        // Made when shown: a row keeps only its 12 bytes.
        if (index.column() == UriColumn)
            return uriText(index.row());
        if (index.column() == StateColumn)
            return stateText(rowState(index.row()));
        if (!m_editedNumbers.isEmpty()) {
            const auto it = m_editedNumbers.constFind(index.row());
            if (it != m_editedNumbers.constEnd())
                return *it;
        }
        return QString::number(index.row() + 1);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
        switch (rowState(index.row())) {
        case 1: // written
            return QColor(0xC8, 0xF0, 0xC8);
        case 2: // void: never issued again (darker than written, so the two stay apart without their hue)
            return QColor(0xA8, 0xA8, 0xA8);
        case 3: // pending: settled at the next run
            return QColor(0xFF, 0xF0, 0xB0);
        case 4: // another station's block
            return QColor(0xC8, 0xD8, 0xF0);
        default:
            return QVariant();
        }
    default:
        return QVariant();
    }
}

void EpcListModel::setRowStates(std::vector<quint8> states)
{
    m_states = std::move(states);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, StateColumn), {Qt::BackgroundRole, Qt::DisplayRole});
}

void EpcListModel::setRowState(int row, quint8 state)
{
    if (row < 0 || row >= rowCount())
        return;
    if (m_states.size() < size_t(rowCount()))
        m_states.resize(size_t(rowCount()), 0);
    m_states[size_t(row)] = state;
    emit dataChanged(index(row, 0), index(row, StateColumn), {Qt::BackgroundRole, Qt::DisplayRole});
}

QString EpcListModel::stateText(quint8 state)
{
    switch (state) {
    case 1:
        return tr("已写");
    case 2:
        return tr("作废");
    case 3:
        return tr("待定");
    case 4:
        return tr("其他工位");
    default:
        return QString();
    }
}

quint8 EpcListModel::rowState(int row) const
{
    return row >= 0 && size_t(row) < m_states.size() ? m_states[size_t(row)] : 0;
}

bool EpcListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole && role != Qt::DisplayRole)
        return false;
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    if (!(flags(index) & Qt::ItemIsEditable))
        return false; // the URI follows the EPC; a followed list's EPCs stay as they are
    const QString text = value.toString();
    if (index.data(role).toString() == text)
        return true;
    if (index.column() == 1) {
        storeText(index.row(), text);
        // The URI beside it changes with the EPC.
        emit dataChanged(index, index.siblingAtColumn(UriColumn), {Qt::DisplayRole, Qt::EditRole});
        return true;
    }
    m_editedNumbers.insert(index.row(), text);
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant EpcListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        if (section == 0)
            return tr("序号");
        if (section == 1)
            return tr("标签epc");
        if (section == UriColumn)
            return tr("纯标识URI");
        if (section == StateColumn)
            return tr("状态");
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags EpcListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // A list the journal follows (its rows' states are known) keeps its EPCs as the journal knows them: an edited
    // one would be written under the list's identity, and its row read as written though its EPC never was.
    if (index.column() >= UriColumn || (index.column() == 1 && !m_states.empty()))
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsDragEnabled
           | Qt::ItemIsDropEnabled;
}

bool EpcListModel::findRepeat(int &first, int &second) const
{
    // The rows in EPC order; equal EPCs end up side by side, in row order. Memory: one
    // int a row, whatever the file was.
    const int rows = rowCount();
    std::vector<int> order(size_t(rows), 0);
    std::iota(order.begin(), order.end(), 0);
    auto key = [this](int row) {
        if (m_kinds[size_t(row)] == Text)
            return epcText(row).toUpper();
        return formatEpc(&m_slots[size_t(row) * SlotSize], false);
    };
    const bool allEpcs = std::all_of(m_kinds.begin(), m_kinds.end(), [](Kind k) { return k != Text; });
    if (allEpcs) {
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
            return std::memcmp(&m_slots[size_t(a) * SlotSize], &m_slots[size_t(b) * SlotSize], SlotSize) < 0;
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&key](int a, int b) { return key(a) < key(b); });
    }
    second = -1;
    for (size_t i = 1; i < order.size(); ++i) {
        const int a = order[i - 1];
        const int b = order[i];
        const bool same = allEpcs ? std::memcmp(&m_slots[size_t(a) * SlotSize], &m_slots[size_t(b) * SlotSize],
                                                SlotSize) == 0
                                  : key(a) == key(b);
        if (same && (second < 0 || b < second)) {
            first = a;
            second = b;
        }
    }
    return second >= 0;
}

EpcListModel *EpcListModel::generate(const InitDataValues &data, QObject *parent)
{
    GeneratedList list = generateList(data);
    EpcListModel *model = list.made() ? list.model.release() : new EpcListModel;
    model->setParent(parent);
    return model;
}

void EpcListModel::appendUtf8Line(const char *line, qsizetype size, bool endsInLf)
{
    // Only a CR right before the LF belongs to the line end.
    if (endsInLf && size > 0 && line[size - 1] == '\r')
        --size;
    // The usual line is an EPC in ASCII: straight into its slot, no QString made.
    unsigned char epc[SlotSize];
    bool lower = false;
    if (parseEpc(line, size, epc, lower) && !lower) {
        appendEpc(epc);
        return;
    }
    appendText(QString::fromUtf8(line, size));
}

EpcListModel *EpcListModel::readLines(QIODevice *device, QObject *parent)
{
    auto *model = new EpcListModel(parent);

    QByteArray chunk = device->read(nextReadSize(device));
    const auto bom = QStringConverter::encodingForData(chunk);
    if (bom && *bom != QStringConverter::Utf8) {
        model->readDecodedLines(device, chunk, *bom);
        return model;
    }

    // UTF-8, marked or not: lines are split on the bytes, as an LF byte never
    // occurs inside a multi-byte character.
    if (bom)
        chunk.remove(0, 3);
    const qint64 size = device->size();
    if (!device->isSequential() && size > 0)
        model->reserve(size / (EpcDigits + 1)); // a guess that fits files of EPC lines
    QByteArray pending;
    while (!chunk.isEmpty()) {
        const char *p = chunk.constData();
        const char *end = p + chunk.size();
        if (!pending.isEmpty()) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!lf) {
                pending.append(p, end - p);
                chunk = device->read(nextReadSize(device));
                continue;
            }
            pending.append(p, lf - p);
            model->appendUtf8Line(pending.constData(), pending.size(), true);
            pending.clear();
            p = lf + 1;
        }
        while (const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) {
            model->appendUtf8Line(p, lf - p, true);
            p = lf + 1;
        }
        pending.append(p, end - p);
        chunk = device->read(nextReadSize(device));
    }
    // A last line without a line end still counts.
    if (!pending.isEmpty())
        model->appendUtf8Line(pending.constData(), pending.size(), false);
    return model;
}

void EpcListModel::readDecodedLines(QIODevice *device, QByteArray chunk, QStringConverter::Encoding encoding)
{
    // The decoder drops the byte-order mark itself.
    QStringDecoder decode(encoding);
    QString text;
    while (!chunk.isEmpty()) {
        text.append(decode(chunk));
        qsizetype start = 0;
        for (;;) {
            const qsizetype lf = text.indexOf(QLatin1Char('\n'), start);
            if (lf < 0)
                break;
            qsizetype end = lf;
            if (end > start && text.at(end - 1) == QLatin1Char('\r'))
                --end;
            appendText(QStringView(text).mid(start, end - start));
            start = lf + 1;
        }
        if (start > 0)
            text.remove(0, start);
        chunk = device->read(nextReadSize(device));
    }
    if (!text.isEmpty())
        appendText(text);
}
