#pragma once

#include <QDialog>

#include <functional>
#include <optional>

namespace Ui {
class TagOperation;
}
class Reader;

// What the station knows of EPCs, for a write by hand that gives a tag a new EPC (EPC bank, words 2-7).
// Without one, the dialog writes what it is given.
struct ManualWriteGuard
{
    // The row (from 0) of the loaded list that holds `epc`, or -1.
    std::function<int(const QString &epc)> listRow;
    // What the journal knows of `epc` (Journal::epcKnownAs): empty when nothing; std::nullopt when it cannot tell.
    std::function<std::optional<QString>(const QString &epc)> journalKnows;
    // Records a write the operator confirmed, before it is made: its id, or -1 with `error` set.
    std::function<qint64(const QString &epc, const QString &epcBefore, int row, QString &error)> record;
    // What the reader said of the recorded write `id`.
    std::function<void(qint64 id, bool written)> settle;

    bool isSet() const { return listRow && journalKnows && record && settle; }
};

// Read, write and lock one tag by hand.
class TagOperation : public QDialog
{
    Q_OBJECT

public:
    TagOperation(Reader *reader, QWidget *parent = nullptr, ManualWriteGuard guard = {});
    ~TagOperation() override;

private slots:
    void on_pushButtonRead_clicked();
    void on_pushButtonWrite_clicked();
    void on_pushButtonLock_clicked();

private:
    void appendLog(const QString &text);
    // For a write that changes the tag's EPC: asks the operator to confirm an EPC the station knows, and records
    // it. False when nothing is to be written; `recorded` gets the record's id (-1: none).
    bool clearEpcWrite(quint8 bank, int address, int count, const QString &data, qint64 &recorded);

    Ui::TagOperation *ui;
    Reader *reader;
    ManualWriteGuard guard;
    bool logStarted = false; // an entry was logged, even an empty one
};
