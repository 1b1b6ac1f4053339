#pragma once

#include "station/initdata.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringConverter>
#include <QStringView>

#include <vector>

class QIODevice;

// Moves a 96-bit EPC counter (most significant byte first) on by one; past its
// largest value it wraps to zero. In decimal mode each hex digit is one decimal
// digit: 9 goes to 0 and carries into the digit before it, so a counter of
// digits 0-9 counts 0, 1, ... 9, 10, ... A digit A-F, which only a first EPC can
// bring in, counts on to F, and F goes to 0 and carries.
void advanceEpcCounter(unsigned char epc[12], bool decimal);

// The EPC list as the table view shows it: column 0 the row number, column 1 the
// EPC text, both centred, editable in place (the EPC only while no journal follows the list,
// see setRowStates); column 2 the pure-identity URI of a
// GS1 EPC (empty for any other text), read only; column 3 the row's state in words, read only.
//
// Lists reach a million rows, so nothing is kept per cell: row numbers are computed
// and every row is a 12-byte slot. A text of 24 hex digits in one letter case (what
// the generator makes and what a sequence file normally holds) lives in the slot as
// its 12 bytes; any other text goes into one shared UTF-16 buffer and the slot holds
// its offset and length.
class EpcListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit EpcListModel(QObject *parent = nullptr);

    // Building: the append calls emit no model signals and are meant for a list
    // that no view shows yet.
    void reserve(qsizetype rows);
    void appendEpc(const unsigned char epc[12]);
    void appendText(QStringView text);

    // The column-1 text of `row` (empty for a row that does not exist).
    QString epcText(int row) const;
    // The first row whose text is the EPC `epc` (24 hex digits, either case, in either), or -1.
    int rowOfEpc(const QString &epc) const;

    // The journal's state of every row (0 free, 1 written, 2 void, 3 pending, 4 in another station's block), shown as the rows' colour.
    void setRowStates(std::vector<quint8> states);
    void setRowState(int row, quint8 state);
    quint8 rowState(int row) const;
    // A row state in the operator's words (column 3): written, void, pending, held by another station; a free row
    // says nothing.
    static QString stateText(quint8 state);
    const std::vector<quint8> &rowStates() const { return m_states; }
    // The column-2 text of `row`: the pure-identity URI when the EPC decodes as
    // SGTIN-96, SSCC-96 or GRAI-96, else empty. Made each time it is asked for.
    QString uriText(int row) const;
    // True when the column-1 text of `row` is an EPC: 24 hex digits, either case.
    bool isEpc(int row) const;
    // A copy of the rows' texts (no edited numbers, no states), for a worker that reads
    // the list while the window keeps its own.
    EpcListModel *copyRows() const;
    // Drops the rows at the end whose text is empty (a file's blank last lines).
    void dropTrailingEmptyRows();
    // Two rows of the same EPC: false when every row is another EPC; else true with the
    // rows of the repeat that comes first in the list (`first` < `second`). Rows that
    // are not EPCs are compared as text.
    bool findRepeat(int &first, int &second) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A generated list: `number` rows counted on from `firstEpc`, or for a GS1
    // scheme from its first identity by serial (none for 0 or less, nor for settings
    // that generateList() refuses, which says why).
    static EpcListModel *generate(const InitDataValues &data, QObject *parent = nullptr);
    // One row per line of `device` (open for reading), read to its end. A byte-order
    // mark selects its Unicode encoding; without one the bytes are read as UTF-8,
    // whatever the locale. A line ends at LF; a CR right before the LF is dropped;
    // nothing else is changed.
    static EpcListModel *readLines(QIODevice *device, QObject *parent = nullptr);

private:
    enum Kind : unsigned char { UpperHex, LowerHex, Text };

    void storeText(qsizetype row, QStringView text);
    void appendUtf8Line(const char *line, qsizetype size, bool endsInLf);
    void readDecodedLines(QIODevice *device, QByteArray chunk, QStringConverter::Encoding encoding);

    // 12 bytes per row: the EPC bytes, or for Text rows the offset (8 bytes) and
    // length (4 bytes) of the text in `m_texts`.
    std::vector<unsigned char> m_slots;
    std::vector<Kind> m_kinds;
    QString m_texts;
    // Column 0 is computed; only a number edited by hand is kept.
    QHash<int, QString> m_editedNumbers;
    // What the journal holds of each row (Journal::RowState), one byte a row; empty: nothing known.
    std::vector<quint8> m_states;
};
