// The tag dialog's view of the station: the loaded list and the journal, for a write by hand of an EPC.
#include "mainwindow/mainwindow.h"

#include "epclist/epcgroups.h"
#include "tagoperation/tagoperation.h"

ManualWriteGuard MainWindow::manualWriteGuard()
{
    ManualWriteGuard guard;
    guard.listRow = [this](const QString &epc) { return groups->rowOfEpc(epc); };
    // Without a journal nothing is known of an EPC beyond the list, and nothing can be recorded: a write of a list
    // EPC is then refused when it is to be recorded.
    guard.journalKnows = [this](const QString &epc) -> std::optional<QString> {
        if (!journalOpen)
            return QString();
        return session.epcKnownAs(epc);
    };
    guard.record = [this](const QString &epc, const QString &epcBefore, int row, QString &error) -> qint64 {
        // The row counts only when the journal follows the list on screen.
        const bool ofList = journalOpen && session.follows(groups->identity());
        const qint64 id = journalOpen ? session.recordManualWrite(epc, epcBefore, ofList ? row : -1) : -1;
        if (id < 0)
            error = journalOpen ? session.errorText() : tr("没有打开写标签记录");
        else if (ofList && row >= 0)
            groups->setRowState(row, Journal::RowVoid); // settled below
        return id;
    };
    guard.settle = [this](qint64 id, bool written) {
        if (journalOpen)
            session.recordManualOutcome(id, written);
        loadJournalRows();
    };
    return guard;
}
