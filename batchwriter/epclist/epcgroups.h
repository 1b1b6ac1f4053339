#pragma once

#include "journal/journal.h"
#include "station/initdata.h"

#include <QCoreApplication>
#include <QFileInfoList>
#include <QList>
#include <QModelIndex>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class EpcListModel;
class QAbstractItemModel;
class QLineEdit;
class QSpinBox;
class QTableView;

// The EPC list as the operator works through it: the list in the table view, its
// groups of rows with the group, start and finish boxes, the current row with the
// next-tag field, and the custom sequence files offered at start-up.
//
// Rows count from 0; groups and positions within a group count from 1, as the
// boxes show them. The window owns one EpcGroups and hands it the widgets it
// drives; this class knows nothing of the window.
class EpcGroups
{
    Q_DECLARE_TR_FUNCTIONS(EpcGroups)

public:
    static constexpr int GroupSize = 100;
    // The longest list, generated or read from a file.
    static constexpr int MaxRows = MaxListRows;

    // The widgets of the list, owned by the window.
    struct Widgets
    {
        QTableView *view;
        QSpinBox *group;
        QSpinBox *start;
        QSpinBox *finish;
        QLineEdit *next;       // the next tag's EPC, display only
        QSpinBox *fileNumber;  // custom sequence file, 1 to the number of files
        QLineEdit *fileName;   // its name, display only
    };

    explicit EpcGroups(const Widgets &widgets);

    // Arithmetic of rows, groups and positions.
    static int groupCount(int rows) { return int((qint64(rows) + GroupSize - 1) / GroupSize); }
    // Positions in `group` of a list of `rows`: every group but the last is full.
    static int groupSize(int group, int rows)
    {
        return group == groupCount(rows) ? int((qint64(rows) + GroupSize - 1) % GroupSize) + 1 : GroupSize;
    }
    static int rowAt(int group, int position) { return (group - 1) * GroupSize + position - 1; }
    static int groupOf(int row) { return row / GroupSize + 1; }
    static int positionOf(int row) { return row % GroupSize + 1; }

    // The list on screen.
    int rowCount() const;
    // The column-1 text of `row`, the EPC that is written for it.
    QString epcText(int row) const;
    // The first row of the list on screen whose EPC is `epc` (24 hex digits, either case), or -1.
    int rowOfEpc(const QString &epc) const;
    // A copy of the list's texts that a worker may read while the window keeps its own
    // (null when no list is in place).
    std::shared_ptr<const EpcListModel> copyRows() const;
    // The rows a run writes: from the row of the group and start boxes to the
    // finish box, leaving out rows already used, whatever row is highlighted.
    QList<int> rowsToWrite() const;
    // A row of the list whose write waits to be settled (the journal's RowPending).
    bool hasPendingRow() const;

    // What identifies the list on screen across restarts (invalid for a list
    // put in place by install() alone).
    const ListIdentity &identity() const { return m_identity; }
    // Called whenever a list has been put in place.
    void setListInstalledHandler(std::function<void()> handler) { m_listInstalled = std::move(handler); }
    // The journal's state of every row (Journal::RowState): rows not free are
    // used, and the list shows them in their colour.
    void setRowStates(std::vector<quint8> states);
    void setRowState(int row, quint8 state);
    // A shared list: the free rows of blocks other stations hold (of `all`) are not
    // this station's to write, and show so; `station` is this one.
    void showLeases(const QList<Lease> &all, const QString &station);
    // Group and start to the first unused row at or after `row`, else to the
    // first unused row of the list (or the last row when none is left); the
    // finish box moves to the group's end when the row lies beyond it.
    void moveToFirstUnused(int row);

    // A generated list from `values` (generateList()), put in place. Settings it refuses
    // are refused with its message, and an empty list is put in place instead; so are
    // values the settings reader refused (`values.refusal`), whose problem it has told.
    void generate(const InitDataValues &values);
    // Puts a finished list of `rowCount` rows in place and brings the boxes, the
    // current row and the next-tag field in line. Takes ownership of `model`
    // (reparented to the view); the previous list goes.
    void install(QAbstractItemModel *model, int rowCount);
    // Makes `row` the current, selected row and shows its EPC as the next tag.
    void showRow(int row);
    // The range of the group box for a list of `rowCount` rows.
    void setGroupRange(int rowCount);
    // Sets group and start to the place of `row`; their handlers do the rest.
    void moveTo(int row);
    // After a written tag: start on by one, into the next group past its end.
    void stepToNextPosition();

    // Rows already used, so a run can skip them. Nothing marks rows yet; a new
    // list starts with none used. `used[row]` true marks a row; rows past its
    // end count as unused.
    void setUsedRows(std::vector<bool> used);
    bool isUsed(int row) const;
    // The first row at or after `row` that is not used, or -1 when there is none.
    int firstUnusedRow(int row) const;

    // Handlers of the widgets' notifications.
    void groupChanged(int group);
    void startChanged(int start);
    void finishChanged(int finish);
    void rowClicked(const QModelIndex &index);

    // Runs the initialisation dialog preset from the settings; on OK stores its
    // values and generates the list from them.
    void initialiseFromDialog();

    // Custom sequence files: the "*.txt" entries of the folder 自定义序列, listed
    // once (at start-up); the file number box chooses one.
    void scanCustomFiles();
    const QFileInfoList &customFiles() const { return m_customFiles; }
    void fileNumberChanged(int number);
    void stepFile(int delta);
    // Loads the chosen file as the list (CustomFile); a file that cannot be opened or
    // is refused leaves the list as it is, with a message.
    void loadCustomFile();

private:
    QAbstractItemModel *model() const;
    void installList(QAbstractItemModel *model, int rowCount, const ListIdentity &identity);
    static void fitColumns(QTableView *view);

    Widgets w;
    ListIdentity m_identity;
    std::function<void()> m_listInstalled;
    QFileInfoList m_customFiles;
    // The list in place came from the custom file named in the file field.
    bool m_fromFile = false;
    std::vector<bool> m_used;
};
