#pragma once

#include <QDialog>

namespace Ui {
class TagOperation;
}
class Reader;

// Read, write and lock one tag by hand.
class TagOperation : public QDialog
{
    Q_OBJECT

public:
    TagOperation(Reader *reader, QWidget *parent = nullptr);
    ~TagOperation() override;

private slots:
    void on_pushButtonRead_clicked();
    void on_pushButtonWrite_clicked();
    void on_pushButtonLock_clicked();

private:
    void appendLog(const QString &text);

    Ui::TagOperation *ui;
    Reader *reader;
    bool logStarted = false; // an entry was logged, even an empty one
};
