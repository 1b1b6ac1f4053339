#include "station/readingthread.h"

#include "station/reader.h"
#include "station/readerexception.h"
#include "station/readerhealth.h"

#include <gs1/epc.h>

namespace {
// Two reads a second at most.
const int pauseMs = 500;
} // namespace

QString withPureIdentityUri(const QString &report)
{
    static const QLatin1String prefix("EPC: ");
    if (!report.startsWith(prefix))
        return report;
    qsizetype end = report.indexOf(QLatin1Char('\n'));
    if (end < 0)
        end = report.size();
    // The EPC bank words the settings ask for: only 12 bytes can be an EPC-96.
    const QByteArray hex = report.mid(prefix.size(), end - prefix.size()).toLatin1();
    gs1::Epc epc{};
    if (!gs1::parseHex(std::string_view(hex.constData(), size_t(hex.size())), epc).ok())
        return report;
    char uri[gs1::MaxUriLength];
    const size_t length = gs1::writePureIdentityUri(epc.data(), epc.size(), uri, sizeof uri);
    if (length == 0)
        return report;
    return report.left(end) + QLatin1String("  ") + QLatin1String(uri, qsizetype(length)) + report.mid(end);
}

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
    stopFlag.stop();
}

void ReadingThread::run()
{
    ReaderHealth health(reader, &stopFlag, [this](bool answering, const QString &text, const QString &detail) {
        emit onReaderHealthSignal(answering, text, detail);
    });
    while (!stopFlag.stopped()) {
        QString report;
        bool gone = false;
        try {
            report = withPureIdentityUri(reader->readTidEpc());
            health.answered();
        } catch (const ReaderException &e) {
            report = e.message;
            gone = health.failed(e);
        }
        emit onTagReadSignal(report);
        // A reader that does not answer is waited for (a reconnect a second), and read at once once it is back.
        if (gone ? !health.waitUntilBack() : !stopFlag.waitFor(pauseMs))
            break;
    }
}
