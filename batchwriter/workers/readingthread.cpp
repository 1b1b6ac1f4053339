#include "readingthread.h"

#include "reader.h"
#include "readerexception.h"

ReadingThread::ReadingThread(Reader *reader, QObject *parent) : QThread(parent), reader(reader)
{
}

ReadingThread::~ReadingThread()
{
    stop();
    wait();
}

void ReadingThread::stop()
{
    stopRequested = true;
    running = false;
}

void ReadingThread::run()
{
    running = true;
    if (stopRequested)
        running = false;

    while (running) {
        QString report;
        try {
            report = reader->readTidEpc();
        } catch (const ReaderException &e) {
            report = e.message;
        }
        emit onTagReadSignal(report);
        msleep(500);
    }
}
