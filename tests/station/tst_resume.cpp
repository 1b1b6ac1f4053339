// The window over the write journal: rows written earlier are marked when a list
// is loaded, the boxes stand on the first row not yet written, a run writes only
// unwritten rows whatever is highlighted, the end of a run leaves the boxes on the
// next unwritten row, and the journal can be saved as CSV. Verified writes
// against the simulator, whose operator takes each tag away after a short dwell.
#include "epcis/epcisevent.h"
#include "epclist/epcgroups.h"
#include "journal/journal.h"
#include "station/epclistmodel.h"
#include "station/writingthread.h"
#include "windowhelpers.h"

#include <QFile>

using namespace station;

namespace {

QString epcOfRow(int row)
{
    return QStringLiteral("3012D89B7009DFC0%1").arg(0x2711 + row, 8, 16, QLatin1Char('0')).toUpper();
}

QString tagHex(const std::vector<uint8_t> &bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex())
        .toUpper();
}

} // namespace

class TestResume : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StationFixture> station;
    std::unique_ptr<MainWindow> window;

    // A verified station over a 250-row list whose journal already holds `writtenRows` as written.
    bool open(const QList<int> &writtenRows)
    {
        readersim::Options options;
        options.operatorSwapMs = 20;
        options.operatorDwellMs = 150;
        return openConnectedStation(station, window, options, [&](StationFixture &s) {
            s.setConfig(QStringLiteral("Write/verify"), 1);
            s.setConfig(QStringLiteral("Write/timeout"), 0);
            s.setConfig(QStringLiteral("InitData/number"), 250);
            Journal journal;
            if (!journal.open(QStringLiteral("tagmill.db"), QStringLiteral("earlier"))
                || !journal.selectList(ListIdentity::generated(kFirstEpc, 250, QStringLiteral("Hex"))))
                return;
            for (int row : writtenRows) {
                const qint64 id = journal.recordIntent(row, epcOfRow(row), QStringLiteral("E2%1").arg(row), {});
                journal.recordOutcome(id, TagResult::Written, 1, epcOfRow(row));
            }
        });
    }

    EpcListModel *model() { return qobject_cast<EpcListModel *>(child<QTableView>(window.get(), "tableViewEpcList")->model()); }
    int boxRow()
    {
        return EpcGroups::rowAt(child<QSpinBox>(window.get(), "spinBoxOrder")->value(),
                                child<QSpinBox>(window.get(), "spinBoxStart")->value());
    }
    QStringList epcsWritten()
    {
        QStringList out;
        for (const auto &e : station->simulator().writtenEpcs())
            out << tagHex(e);
        return out;
    }
    // Starts a run and waits for its end-of-run box.
    bool runToEnd()
    {
        child<QPushButton>(window.get(), "pushButtonWrite")->click();
        return waitUntil([&] { return child<QPushButton>(window.get(), "pushButtonWrite")->text() == kStartWrite; },
                         30000);
    }

private slots:
    void cleanup() { closeConnectedStation(station, window); }

    // Rows written before are marked and the boxes stand on the first one not written.
    void loadMarksWrittenRowsAndPlacesTheBoxes()
    {
        QVERIFY(open({0, 1, 2, 4}));
        QCOMPARE(int(model()->rowState(0)), int(Journal::RowWritten));
        QCOMPARE(int(model()->rowState(2)), int(Journal::RowWritten));
        QCOMPARE(int(model()->rowState(3)), int(Journal::RowFree));
        QVERIFY(model()->index(0, 1).data(Qt::BackgroundRole).isValid());
        QVERIFY(!model()->index(3, 1).data(Qt::BackgroundRole).isValid());
        QCOMPARE(boxRow(), 3);
        QCOMPARE(child<QLineEdit>(window.get(), "lineEdit_InitSN")->text(), epcOfRow(3));
    }

    // A run from the boxes to the finish box skips written rows, ignores the highlighted row, and
    // leaves the boxes on the next unwritten row; a second start goes on from there.
    void runsWriteOnlyUnwrittenRowsAndMoveOn()
    {
        QVERIFY(open({0, 1, 2, 4}));
        child<QSpinBox>(window.get(), "spinBoxFinish")->setValue(6);
        // The operator's arrow keys move the highlight to a written row: the run does not start there.
        QTableView *view = child<QTableView>(window.get(), "tableViewEpcList");
        view->selectionModel()->setCurrentIndex(view->model()->index(1, 1), QItemSelectionModel::ClearAndSelect);

        QCOMPARE(totals(window.get()), QStringLiteral("列表 4/250"));
        QVERIFY(runToEnd());
        QCOMPARE(epcsWritten(), (QStringList{epcOfRow(3), epcOfRow(5)}));
        // The status line: the run's stretch written, the list's count from the journal, no failure.
        QCOMPARE(totals(window.get()), QStringLiteral("本次 2/2   列表 6/250"));
        QCOMPARE(child<QLabel>(window.get(), "labelRunStatus")->text(),
                 QStringLiteral("作废 0  |  失败 0  |  读写器中断 0"));
        QCOMPARE(boxRow(), 6);
        for (int row : {3, 5})
            QCOMPARE(int(model()->rowState(row)), int(Journal::RowWritten));

        // The next start writes the next row, never the last one again.
        child<QSpinBox>(window.get(), "spinBoxFinish")->setValue(8);
        QVERIFY(runToEnd());
        QCOMPARE(epcsWritten(), (QStringList{epcOfRow(3), epcOfRow(5), epcOfRow(6), epcOfRow(7)}));
        QCOMPARE(boxRow(), 8);
    }

    // The journal of the list as CSV: UTF-8 with a byte-order mark, the header, one line per event.
    void exportsTheJournal()
    {
        QVERIFY(open({0, 1}));
        const QString path = station->workDir() + QStringLiteral("/out.csv");
        QVERIFY(window->exportJournal(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray csv = f.readAll();
        QVERIFY(csv.startsWith("\xEF\xBB\xBF" "id,time,utc,station,list,list_sha256,row,epc,tid,epc_before,attempts,"
                               "result"));
        QCOMPARE(csv.count(",written,"), 2);
        QVERIFY(csv.contains(epcOfRow(1).toLatin1()));
    }

    // The journal gone or replaced between two starts: the window refuses it with the path, the written count
    // last seen and what to do, makes no journal and writes nothing; the menu entry takes the new one on the
    // operator's word.
    void aJournalSwappedBetweenStartsIsRefused_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("deleted") << false;
        QTest::newRow("replaced by another journal") << true;
    }

    void aJournalSwappedBetweenStartsIsRefused()
    {
        QFETCH(bool, replaced);
        QVERIFY(open({}));
        child<QSpinBox>(window.get(), "spinBoxFinish")->setValue(3);
        QVERIFY(runToEnd());
        QCOMPARE(epcsWritten().size(), 3);
        QVERIFY(disconnectStation(window.get()));
        window.reset();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(QStringLiteral("tagmill.db") + QLatin1String(suffix));
        if (replaced) {
            Journal other;
            QVERIFY(other.open(QStringLiteral("tagmill.db"), QStringLiteral("elsewhere")));
        }

        MessageBox::clearShown();
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()) && connectStation(window.get()));
        QCOMPARE(MessageBox::shown().size(), 1);
        const QString text = MessageBox::shown().at(0).text;
        for (const QString &part : {QStringLiteral("tagmill.db"), QStringLiteral("已写 3 个标签"),
                                    QStringLiteral("启用新的写标签记录")})
            QVERIFY2(text.contains(part), qPrintable(text));
        QCOMPARE(QFile::exists(QStringLiteral("tagmill.db")), replaced);
        MessageBox::clearShown();
        child<QPushButton>(window.get(), "pushButtonWrite")->click();
        QCOMPARE(child<QPushButton>(window.get(), "pushButtonWrite")->text(), kStartWrite);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(epcsWritten().size(), 3);

        // Asked first; a no leaves things as they are.
        MessageBox::setNextAnswer(QMessageBox::No);
        QVERIFY(!window->startNewJournal());
        QVERIFY(!window->writeJournal().isOpen());
        MessageBox::setNextAnswer(QMessageBox::Yes);
        QVERIFY(window->startNewJournal());
        QVERIFY(window->writeJournal().isOpen());
        QCOMPARE(boxRow(), 0);
        child<QSpinBox>(window.get(), "spinBoxFinish")->setValue(1);
        QVERIFY(runToEnd());
        QCOMPARE(epcsWritten().size(), 4);
    }

    // SQLite would go on committing into a deleted file: the run stops at the next intent, says why, and writes
    // nothing more; no journal is made anew.
    void aJournalDeletedDuringARunStopsIt()
    {
        QVERIFY(open({}));
        QPushButton *write = child<QPushButton>(window.get(), "pushButtonWrite");
        write->click();
        QVERIFY(waitUntil([&] { return epcsWritten().size() >= 2; }, 30000));
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(QStringLiteral("tagmill.db") + QLatin1String(suffix));
        const int atDeletion = int(epcsWritten().size());
        QVERIFY(waitUntil([&] { return write->text() == kStartWrite; }, 30000));
        QTest::qWait(500);
        // At most the write whose intent was recorded before the file went.
        QVERIFY2(epcsWritten().size() <= atDeletion + 1, qPrintable(QString::number(epcsWritten().size())));
        QVERIFY(!MessageBox::shown().isEmpty());
        QVERIFY2(MessageBox::shown().constLast().text.contains(QStringLiteral("deleted or replaced")),
                 qPrintable(MessageBox::shown().constLast().text));
        QVERIFY(!QFile::exists(QStringLiteral("tagmill.db")));
        // A new start is refused as well.
        write->click();
        QTest::qWait(500);
        QCOMPARE(write->text(), kStartWrite);
        QVERIFY(epcsWritten().size() <= atDeletion + 1);
        QVERIFY(!QFile::exists(QStringLiteral("tagmill.db")));
    }

    // The menu's EPCIS export: one commissioning event per written row, in the binding the file names, and a
    // box that says what was left out.
    void exportsEpcisEvents()
    {
        QVERIFY(open({0, 1}));
        for (const char *name : {"/out.jsonld", "/out.xml"}) {
            const QString path = station->workDir() + QLatin1String(name);
            MessageBox::clearShown();
            QVERIFY(window->exportEpcis(path));
            QCOMPARE(MessageBox::shown().size(), 1);
            QVERIFY2(MessageBox::shown()[0].text.contains(QStringLiteral("导出了 2 个")),
                     qPrintable(MessageBox::shown()[0].text));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray data = f.readAll();
            QCOMPARE(data.count("<ObjectEvent>") + data.count("\"ObjectEvent\""), 2);
            QCOMPARE(data.startsWith("<?xml"), path.endsWith(QLatin1String(".xml")));
            QVERIFY(data.contains(Epcis::epcUri(epcOfRow(1)).toLatin1()));
        }
    }
};

QTEST_MAIN(TestResume)
#include "tst_resume.moc"
