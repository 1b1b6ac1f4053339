#include "epclist/epcgroups.h"

#include "common/messagebox.h"
#include "epclist/inittabledialog.h"
#include "station/customfile.h"
#include "station/epclistmodel.h"
#include "station/generatedlist.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>

#include <algorithm>

EpcGroups::EpcGroups(const Widgets &widgets)
    : w(widgets)
{
}

QAbstractItemModel *EpcGroups::model() const
{
    return w.view->model();
}

int EpcGroups::rowCount() const
{
    const QAbstractItemModel *m = model();
    return m ? m->rowCount() : 0;
}

QString EpcGroups::epcText(int row) const
{
    const QAbstractItemModel *m = model();
    return m ? m->index(row, 1).data().toString() : QString();
}

int EpcGroups::rowOfEpc(const QString &epc) const
{
    if (const auto *list = qobject_cast<const EpcListModel *>(model()))
        return list->rowOfEpc(epc);
    for (int row = 0; row < rowCount(); ++row) {
        if (epcText(row).compare(epc, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

QList<int> EpcGroups::rowsToWrite() const
{
    QList<int> rows;
    const int group = w.group->value();
    if (group < 1 || w.start->value() < 1)
        return rows;
    const int first = rowAt(group, w.start->value());
    const int last = qMin(rowAt(group, w.finish->value()), rowCount() - 1);
    for (int row = first; row <= last; ++row)
        if (!isUsed(row))
            rows << row;
    return rows;
}

bool EpcGroups::hasPendingRow() const
{
    const auto *list = qobject_cast<const EpcListModel *>(model());
    if (!list)
        return false;
    const std::vector<quint8> &states = list->rowStates();
    return std::find(states.begin(), states.end(), quint8(Journal::RowPending)) != states.end();
}

void EpcGroups::generate(const InitDataValues &values)
{
    GeneratedList list = generateList(values);
    if (!list.made()) {
        if (!list.refusal.isEmpty())
            MessageBox::warning(w.view->window(), tr("系统提示"), list.refusal);
        install(new EpcListModel, 0);
        return;
    }
    // The list no longer comes from the file named there; a name merely chosen stays.
    if (m_fromFile)
        w.fileName->clear();
    m_fromFile = false;
    // The whole list is built before the view sees it.
    EpcListModel *model = list.model.release();
    model->setParent(w.view);
    installList(model, model->rowCount(), list.identity);
}

namespace {

// The width of `digits` of the widest hex digit in the view's font, with the cell's margins: never elided.
int digitsWidth(const QTableView *view, int digits)
{
    const QFontMetrics metrics = view->fontMetrics();
    int widest = 0;
    for (const QChar c : QStringLiteral("0123456789ABCDEF"))
        widest = std::max(widest, metrics.horizontalAdvance(c));
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    return digits * widest + margin + view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view);
}

} // namespace

// The EPC is the value the operator checks: its column fits all 24 digits, and the URI beside it takes what
// room is left, elided at its end, before the row's state in words.
void EpcGroups::fitColumns(QTableView *view)
{
    QHeaderView *columns = view->horizontalHeader();
    const int count = view->model() ? view->model()->columnCount() : 0;
    if (count < 2)
        return;
    columns->setStretchLastSection(true);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->resizeSection(0, std::max(columns->sectionSizeHint(0), digitsWidth(view, 8)));
    columns->resizeSection(1, std::max(columns->sectionSizeHint(1), digitsWidth(view, 24)));
    view->setTextElideMode(Qt::ElideRight);
    // The state's words keep their width at the end; the URI between takes the rest.
    if (count >= 4) {
        int words = columns->sectionSizeHint(3);
        for (quint8 state = 1; state <= 4; ++state)
            words = std::max(words, view->fontMetrics().horizontalAdvance(EpcListModel::stateText(state))
                                        + digitsWidth(view, 0));
        columns->setStretchLastSection(false);
        columns->setSectionResizeMode(2, QHeaderView::Stretch);
        columns->resizeSection(3, words);
    }
}

void EpcGroups::install(QAbstractItemModel *newModel, int rowCount)
{
    installList(newModel, rowCount, ListIdentity());
}

void EpcGroups::installList(QAbstractItemModel *newModel, int rowCount, const ListIdentity &identity)
{
    m_identity = identity;
    QTableView *view = w.view;
    QAbstractItemModel *previous = view->model();

    // Fixed row heights: otherwise the view may measure every one of a million rows.
    QHeaderView *rows = view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(view->fontMetrics().height() + 8);

    newModel->setParent(view);
    // setModel gives the view a new selection model, which goes with its model.
    view->setModel(newModel);
    if (previous && previous != newModel && previous->parent() == view)
        delete previous;
    fitColumns(view);
    m_used.clear();

    setGroupRange(rowCount);
    groupChanged(w.group->value());
    if (m_listInstalled)
        m_listInstalled();
}

void EpcGroups::showRow(int row)
{
    QAbstractItemModel *m = model();
    QItemSelectionModel *selection = w.view->selectionModel();
    // The ranges of the spin boxes keep row inside the list; this only guards.
    if (!m || !selection || row < 0 || row >= m->rowCount())
        return;

    const QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select | QItemSelectionModel::Current;
    selection->setCurrentIndex(m->index(row, 1), flags);
    selection->select(QItemSelection(m->index(row, 0), m->index(row, m->columnCount() - 1)), flags);
    w.next->setText(m->index(row, 1).data().toString());
}

void EpcGroups::setGroupRange(int rowCount)
{
    const int groups = groupCount(rowCount);
    if (groups > 0) {
        w.group->setMinimum(1);
        w.group->setMaximum(groups);
        return;
    }
    for (QSpinBox *box : {w.group, w.start, w.finish}) {
        box->setMinimum(0);
        box->setMaximum(0);
    }
}

void EpcGroups::moveTo(int row)
{
    w.group->setValue(groupOf(row));
    w.start->setValue(positionOf(row));
}

void EpcGroups::stepToNextPosition()
{
    // The boxes' handlers move the current row and the next-tag field along.
    if (w.start->value() == GroupSize) {
        w.start->setValue(1);
        w.group->setValue(w.group->value() + 1);
    } else {
        w.start->setValue(w.start->value() + 1);
    }
    w.view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void EpcGroups::setRowStates(std::vector<quint8> states)
{
    m_used.assign(states.size(), false);
    for (size_t row = 0; row < states.size(); ++row)
        m_used[row] = states[row] != 0;
    if (auto *list = qobject_cast<EpcListModel *>(model()))
        list->setRowStates(std::move(states));
}

void EpcGroups::setRowState(int row, quint8 state)
{
    if (row < 0 || row >= rowCount())
        return;
    if (m_used.size() < size_t(rowCount()))
        m_used.resize(size_t(rowCount()), false);
    m_used[size_t(row)] = state != 0;
    if (auto *list = qobject_cast<EpcListModel *>(model()))
        list->setRowState(row, state);
}

std::shared_ptr<const EpcListModel> EpcGroups::copyRows() const
{
    auto *list = qobject_cast<EpcListModel *>(model());
    return std::shared_ptr<const EpcListModel>(list ? list->copyRows() : nullptr);
}

void EpcGroups::showLeases(const QList<Lease> &all, const QString &station)
{
    auto *list = qobject_cast<EpcListModel *>(model());
    if (!list)
        return;
    std::vector<quint8> states = list->rowStates();
    states.resize(size_t(rowCount()), Journal::RowFree);
    Journal::markHeldElsewhere(states, all, station);
    setRowStates(std::move(states));
}

void EpcGroups::moveToFirstUnused(int row)
{
    int free = firstUnusedRow(row);
    // Past the end: the list's first gap, so nothing is left behind unnoticed.
    if (free < 0)
        free = firstUnusedRow(0);
    if (free >= 0) {
        w.group->setValue(groupOf(free));
        // Past the finish box (the end of the last run's stretch): the stretch reaches to the group's end
        // again, so the boxes can stand on the row.
        if (positionOf(free) > w.finish->value())
            w.finish->setValue(groupSize(groupOf(free), rowCount()));
        w.start->setValue(positionOf(free));
    }
    else if (rowCount() > 0)
        moveTo(rowCount() - 1);
}

void EpcGroups::setUsedRows(std::vector<bool> used)
{
    m_used = std::move(used);
}

bool EpcGroups::isUsed(int row) const
{
    return row >= 0 && size_t(row) < m_used.size() && m_used[size_t(row)];
}

int EpcGroups::firstUnusedRow(int row) const
{
    const int end = rowCount();
    for (row = qMax(row, 0); row < end; ++row) {
        if (!isUsed(row))
            return row;
    }
    return -1;
}

void EpcGroups::groupChanged(int group)
{
    if (group == 0)
        return;
    const int size = groupSize(group, rowCount());
    w.start->setMinimum(1);
    w.start->setMaximum(size);
    w.finish->setMinimum(1);
    w.finish->setMaximum(size);
    w.finish->setValue(size);

    showRow(rowAt(group, w.start->value()));
}

void EpcGroups::startChanged(int start)
{
    if (start == 0)
        return;
    w.finish->setMinimum(start);
    showRow(rowAt(w.group->value(), start));
}

void EpcGroups::finishChanged(int finish)
{
    if (finish != 0)
        w.start->setMaximum(finish);
}

void EpcGroups::rowClicked(const QModelIndex &index)
{
    const int row = index.row();
    if (row < 0)
        return;
    w.next->setText(epcText(row));
    moveTo(row);
}

void EpcGroups::initialiseFromDialog()
{
    // Preset from the settings file, not from the list on screen.
    InitTableDialog dialog(loadInitData());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Stored first, so the settings hold the values of the list about to be shown.
    QString error;
    if (!saveInitData(dialog.values, &error))
        MessageBox::warning(w.view->window(), tr("系统提示"),
                            tr("%1\n新的序列表只用到程序关闭，下次启动时仍是原来的序列表。").arg(error));
    generate(dialog.values);
}

void EpcGroups::scanCustomFiles()
{
    // The folder is listed once; files added later show up at the next start.
    // QDir's defaults: files and folders, hidden ones left out, sorted by name
    // without regard to case; the name filter ignores case too.
    QDir folder(QStringLiteral("自定义序列"));
    m_customFiles = folder.entryInfoList({QStringLiteral("*.txt")});

    const int count = int(m_customFiles.size());
    w.fileNumber->setSuffix(tr(" / %1").arg(count));
    if (count == 0) {
        w.fileNumber->setMinimum(0);
        w.fileNumber->setMaximum(0);
    } else {
        // Raising the minimum from the form's 0 shows the first entry's name.
        w.fileNumber->setMinimum(1);
        w.fileNumber->setMaximum(count);
    }
}

void EpcGroups::fileNumberChanged(int number)
{
    if (number < 1 || number > m_customFiles.size())
        return;
    w.fileName->setText(m_customFiles.at(number - 1).fileName());
}

void EpcGroups::stepFile(int delta)
{
    w.fileNumber->setValue(w.fileNumber->value() + delta);
}

void EpcGroups::loadCustomFile()
{
    // The file is chosen by its number; the name field only displays.
    const int number = w.fileNumber->value();
    // No entry in the folder: nothing to load, and the list on screen stays.
    if (number < 1 || number > m_customFiles.size())
        return;
    fileNumberChanged(number);

    CustomFile file = CustomFile::read(m_customFiles.at(number - 1).filePath());
    if (!file.list) {
        MessageBox::warning(w.view->window(), tr("系统提示"), file.error);
        return;
    }
    EpcListModel *list = file.list.release();
    m_fromFile = true;
    installList(list, list->rowCount(), file.identity);
}
