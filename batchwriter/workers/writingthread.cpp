#include "writingthread.h"

#include "reader.h"
#include "readerexception.h"
#include "settings.h"

WritingThread::WritingThread(Reader *reader, const QStringList &epcs, QObject *parent)
    : QThread(parent), reader(reader), epcs(epcs)
{
}

WritingThread::~WritingThread()
{
    stop();
    wait();
}

void WritingThread::stop()
{
    stopRequested = true;
    running = false;
}

void WritingThread::run()
{
    // Read once per run: an edit of config.ini takes effect at the next start.
    // A negative pause would mean nothing sensible to the sleep; treat it as none.
    const int pause = qMax(0, writeTimeout());

    running = true;
    if (stopRequested)
        running = false;

    while (running) {
        if (epcs.isEmpty()) {
            if (running)
                emit onWrittenDoneSignal();
            break;
        }
        const QString epc = epcs.first();
        try {
            reader->writeEpc(epc);
        } catch (const ReaderException &e) {
            // The EPC stays first in the list and is tried again.
            emit onTagWrittenSignal(e.message);
            msleep(200);
            continue;
        }
        epcs.removeFirst();
        emit onTagWrittenSignal(epc);
        // The lamp: yellow and black, twice, so the operator sees the tag is done.
        for (int i = 0; i < 2; ++i) {
            emit onShiningSignal(255, 255, 0);
            msleep(static_cast<unsigned long>(blinkMs));
            emit onShiningSignal(0, 0, 0);
            msleep(static_cast<unsigned long>(blinkMs));
        }
        // Time for the operator to swap the tag.
        msleep(static_cast<unsigned long>(pause));
    }
}
