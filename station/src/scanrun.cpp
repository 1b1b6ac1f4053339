#include "station/scanrun.h"

#include "gs1/epc.h"
#include "gs1/scan.h"
#include "station/scantext.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <chrono>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("ScanRun", source);
}

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// What a scanner sends is shown with its control characters spelt out.
QString shown(const QString &line)
{
    return shownScan(line.toUtf8().toStdString());
}

// The serial a TID gives: the low 38 bits of its serial number, the TID's last bits.
std::optional<quint64> tidSerial(const QString &tid)
{
    if (tid.size() < 10)
        return std::nullopt;
    bool ok = false;
    const quint64 low = tid.right(10).toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return low & gs1::MaxSerial;
}

QString otherAis(const gs1::Scan &scan)
{
    QStringList lines;
    for (const gs1::ElementField &field : scan.others)
        lines << fromStd(field.ai) + QLatin1Char('=') + fromStd(field.value);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

ScanQueue::ScanQueue() = default;
ScanQueue::~ScanQueue() = default;

ScanQueue::Pushed ScanQueue::push(const QString &line)
{
    QString scanned = line;
    while (scanned.endsWith(QLatin1Char('\n')) || scanned.endsWith(QLatin1Char('\r')))
        scanned.chop(1);
    Pushed pushed;
    if (scanned.isEmpty())
        return pushed;
    const QByteArray bytes = scanned.toUtf8();
    const gs1::ScanResult result = gs1::parseScan(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!result.ok() || !result.scan) {
        pushed.reason = scanRefusalText(result);
        return pushed;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry entry;
        entry.line = scanned.left(TagSerial::maxScanText);
        entry.scan = std::make_shared<const gs1::Scan>(*result.scan);
        entry.left = std::max<quint32>(1, result.scan->count);
        entry.number = m_next++;
        m_entries.push_back(entry);
        pushed.accepted = true;
        pushed.number = entry.number;
    }
    m_wake.notify_all();
    return pushed;
}

void ScanQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
}

bool ScanQueue::closed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

void ScanQueue::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::optional<ScanQueue::Entry> ScanQueue::head(StopFlag &stop, int ms)
{
    // Bounded waits, so that a stop (which wakes another condition) is seen soon.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, ms));
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_entries.empty())
            return m_entries.front();
        if (m_closed || stop.stopped() || std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        m_wake.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
}

void ScanQueue::taken(quint64 number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->number != number)
            continue;
        if (--it->left == 0)
            m_entries.erase(it);
        return;
    }
}

void ScanQueue::drop(quint64 number)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [number](const Entry &entry) { return entry.number == number; }),
                    m_entries.end());
}

QList<ScanQueue::Entry> ScanQueue::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QList<Entry>(m_entries.begin(), m_entries.end());
}

int ScanQueue::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_entries.size());
}

// The run's side of the engine's cycle: each tag's job from the queue's head.
struct ScanRun::Impl : JobSource
{
    ScanRun &run;
    // A GTIN's pool as this station works on it: its block (with leases) and where the look for a free row starts.
    struct Pool
    {
        std::optional<Lease> lease;
        qint64 cursor = 0;
    };
    QHash<QString, Pool> pools;
    // The scan the job in hand came from.
    quint64 entry = 0;
    QString line;
    bool waitTold = false;
    int poolRefusals = 0;

    explicit Impl(ScanRun &r) : run(r) {}

    Journal &journal() { return run.m_journal; }

    Next refuse(const ScanQueue::Entry &head, const QString &reason)
    {
        run.m_observer.scanRefused(head.line, reason);
        run.m_queue.drop(head.number);
        return Next::Wait;
    }

    // The next free row of the GTIN's pool for this station; std::nullopt with the journal Ok: none is left.
    std::optional<int> freeRow(const QString &gtin, bool &failed)
    {
        failed = false;
        Pool &pool = pools[gtin];
        const ListIdentity list = journal().selectedList();
        const qint64 rows = list.count;
        constexpr int piece = 1024;
        for (int round = 0; round < 1000; ++round) {
            qint64 from = pool.cursor;
            qint64 to = rows;
            if (run.m_params.leases) {
                // The block held, taken back after a restart while a row of it is free; else the next one.
                const std::optional<Lease> lease = journal().takeLease(int(rows), run.m_params.leaseRows);
                if (!lease) {
                    failed = journal().status() != Journal::Status::Ok;
                    return std::nullopt;
                }
                if (!pool.lease || pool.lease->firstRow != lease->firstRow) {
                    pool.lease = lease;
                    pool.cursor = lease->firstRow;
                    run.m_observer.leaseTaken(gtin, *lease, journal().heldLeases());
                }
                from = std::max<qint64>(pool.cursor, lease->firstRow);
                to = std::min<qint64>(rows, qint64(lease->firstRow) + lease->rowCount);
            }
            for (qint64 at = from; at < to; at += piece) {
                const int n = int(std::min<qint64>(piece, to - at));
                std::vector<quint8> states;
                if (!journal().blockStates(int(at), n, states)) {
                    failed = true;
                    return std::nullopt;
                }
                for (int i = 0; i < n; ++i)
                    if (states[size_t(i)] == Journal::RowFree) {
                        pool.cursor = at + i;
                        return int(at + i);
                    }
                pool.cursor = at + n;
            }
            if (!run.m_params.leases)
                return std::nullopt;
            // The block has no free row left: the next takeLease marks it done and hands out another.
        }
        failed = true;
        return std::nullopt;
    }

    Next jobFor(const QString &tid, WriteJob &job) override
    {
        if (run.m_stop.stopped())
            return Next::Wait;
        // Not waited for here: the engine waits between looks, its lamp going on meanwhile.
        const std::optional<ScanQueue::Entry> head = run.m_queue.head(run.m_stop, 0);
        if (!head) {
            if (run.m_queue.closed())
                return Next::End;
            if (!waitTold) {
                waitTold = true;
                run.m_observer.waitingForScan();
            }
            return Next::Wait;
        }
        waitTold = false;
        if (tid.isEmpty())
            return Next::Job;
        const gs1::Scan &scan = *head->scan;
        const ScanSettings &settings = run.m_params.scan;
        auto serial = std::make_shared<TagSerial>();
        serial->scanText = head->line;
        serial->otherAis = otherAis(scan);
        ScanProduct product;
        product.line = head->line;
        product.left = head->left > 0 ? head->left - 1 : 0;
        quint64 serialValue = 0;
        int prefix = 0;
        if (scan.kind == gs1::ScanKind::Sscc) {
            const QString sscc = fromStd(scan.sscc);
            // The extension digit stands where a GTIN-14's indicator does: the same rules give its prefix.
            prefix = settings.prefixDigitsFor(sscc);
            if (prefix <= 0)
                return refuse(*head, text(QT_TRANSLATE_NOOP("ScanRun", "SSCC %1的厂商识别代码长度未知，请在[Scan]中设定prefix_digits"))
                                         .arg(sscc));
            if (!journal().selectList(ListIdentity::ssccs()))
                return Next::JournalFailed;
            const std::optional<bool> given = journal().serialGiven(QString(), 0, sscc);
            if (!given)
                return Next::JournalFailed;
            if (*given)
                return refuse(*head, text(QT_TRANSLATE_NOOP("ScanRun", "SSCC %1已经写过，不再写入")).arg(sscc));
            serial->source = TagSerial::Source::Sscc;
            serial->sscc = sscc;
            product.sscc = sscc;
            product.source = QStringLiteral("sscc");
            job.row = -1;
        } else {
            const QString gtin = fromStd(scan.gtin);
            product.gtin = gtin;
            product.name = settings.productName(gtin);
            prefix = settings.prefixDigitsFor(gtin);
            if (prefix <= 0)
                return refuse(*head, text(QT_TRANSLATE_NOOP("ScanRun", "商品%1的厂商识别代码长度未知，请在[Scan]中设定prefix_digits"))
                                         .arg(gtin));
            ListIdentity list = ListIdentity::gtinSerials(gtin, qint64(settings.firstSerial));
            // The product's name where the products file gives one: the journal keeps the first station's.
            list.name = product.name;
            if (!journal().selectList(list))
                return Next::JournalFailed;
            serial->gtin = gtin;
            if (scan.serial || settings.serial == ScanSettings::SerialSource::Tid) {
                const std::optional<quint64> fromTid = scan.serial ? std::optional<quint64>(*scan.serial) : tidSerial(tid);
                if (!fromTid)
                    return Next::SetAside;
                serialValue = *fromTid;
                serial->source = scan.serial ? TagSerial::Source::Scan : TagSerial::Source::Tid;
                serial->serial = qint64(serialValue);
                const std::optional<bool> given = journal().serialGiven(gtin, serial->serial);
                if (!given)
                    return Next::JournalFailed;
                if (*given) {
                    // A scanned serial never becomes free again: the scan is dropped, the tag waits for the next.
                    if (scan.serial)
                        return refuse(*head, text(QT_TRANSLATE_NOOP("ScanRun", "商品%1的序列号%2已经用过：这个扫描不写入任何标签"))
                                                 .arg(gtin)
                                                 .arg(serialValue));
                    // A TID's serial is this tag's alone: the tag is set aside, the scan goes to the next tag.
                    run.m_observer.scanRefused(head->line, text(QT_TRANSLATE_NOOP("ScanRun", "商品%1的序列号%2（来自TID）已经用过：这个标签不写，请换一个标签"))
                                                               .arg(gtin)
                                                               .arg(serialValue));
                    return Next::SetAside;
                }
                job.row = -1;
            } else {
                bool failed = false;
                const std::optional<int> row = freeRow(gtin, failed);
                if (failed)
                    return Next::JournalFailed;
                if (!row)
                    return refuse(*head, text(QT_TRANSLATE_NOOP("ScanRun", "商品%1的序列号已用完")).arg(gtin));
                const ListIdentity list = journal().selectedList();
                serialValue = quint64(list.firstSerial + *row);
                serial->source = TagSerial::Source::Pool;
                serial->serial = qint64(serialValue);
                job.row = *row;
            }
            product.source = TagSerial::sourceText(serial->source);
            product.serial = serialValue;
        }
        gs1::Identity id;
        gs1::Epc epc{};
        // [Scan] filter is a trade item's (1: point of sale); an SSCC takes 0, "all others", as no setting names one.
        const unsigned filter = scan.kind == gs1::ScanKind::Sscc ? 0u : settings.filter;
        gs1::Status status = gs1::identityOf(scan, serialValue, prefix, filter, id);
        if (status.ok())
            status = gs1::encode(id, epc);
        if (!status.ok())
            return refuse(*head, text(QT_TRANSLATE_NOOP("ScanRun", "扫描“%1”生成不了EPC：%2"))
                                     .arg(shown(head->line), fromStd(status.error)));
        job.epc = fromStd(gs1::toHex(epc));
        job.serial = serial;
        product.epc = job.epc;
        product.epcUri = fromStd(gs1::pureIdentityUri(id));
        entry = head->number;
        line = head->line;
        run.m_observer.productInHand(product);
        return Next::Job;
    }

    Refusal refused(const WriteJob &job, const QString &reason) override
    {
        if (job.serial && job.serial->source == TagSerial::Source::Pool) {
            // Taken by another station meanwhile, or by a scan: the next look finds another.
            if (++poolRefusals >= 3)
                return Refusal::Fail;
            return Refusal::Again;
        }
        run.m_observer.scanRefused(line, reason);
        if (!job.serial)
            return Refusal::Fail;
        const TagSerial &serial = *job.serial;
        const std::optional<bool> given = journal().serialGiven(serial.gtin, serial.serial, serial.sscc);
        if (!given)
            return Refusal::Fail;
        // Not the serial: the tag (its TID holds an EPC already, say).
        if (!*given || serial.source == TagSerial::Source::Tid)
            return Refusal::SetAside;
        // Given meanwhile by another station: the scan can never be used, the tag takes the next one.
        run.m_queue.drop(entry);
        return Refusal::Again;
    }

    void settled(const WriteJob &job, TagResult result) override
    {
        poolRefusals = 0;
        if (result == TagResult::Written) {
            run.m_queue.taken(entry);
            return;
        }
        // Void: a pool's or a TID's scan goes to the next tag with another serial; a serial scanned is spent.
        if (result == TagResult::Void && job.serial
            && (job.serial->source == TagSerial::Source::Scan || job.serial->source == TagSerial::Source::Sscc)) {
            run.m_observer.scanRefused(line, text(QT_TRANSLATE_NOOP("ScanRun", "%1作废，扫描“%2”不能再用"))
                                                  .arg(job.epc, shown(line)));
            run.m_queue.drop(entry);
        }
    }
};

ScanRun::ScanRun(WriteEngine &engine, Journal &journal, ScanQueue &queue, StopFlag &stop, Observer &observer,
                 const Params &params)
    : m_engine(engine), m_journal(journal), m_queue(queue), m_stop(stop), m_observer(observer), m_params(params),
      m_impl(std::make_unique<Impl>(*this))
{
}

ScanRun::~ScanRun() = default;

std::optional<ScanRun::End> ScanRun::waitForJournal()
{
    if (m_journal.status() != Journal::Status::Lost)
        m_observer.journalLost(m_journal.errorText());
    for (;;) {
        if (m_journal.status() == Journal::Status::Lost) {
            m_error = m_journal.errorText();
            return End::Lost;
        }
        if (!m_stop.waitFor(m_params.retryMs))
            return End::Stopped;
        m_journal.requireIdentity(m_params.identity);
        // Back, and holding what this station committed before it went (a backup restored may not).
        if (m_journal.open(m_params.location, m_params.station) && m_journal.reconcileScanRecord()) {
            m_observer.journalBack();
            return std::nullopt;
        }
    }
}

std::optional<ScanRun::End> ScanRun::heldAgainstRecord()
{
    if (!m_params.recordPath.isEmpty() && !m_journal.keepRecord(m_params.recordPath)) {
        m_error = m_journal.errorText();
        return End::Lost;
    }
    if (m_journal.reconcileScanRecord())
        return std::nullopt;
    if (m_journal.status() == Journal::Status::Lost) {
        m_error = m_journal.errorText();
        return End::Lost;
    }
    return waitForJournal();
}

std::optional<ScanRun::End> ScanRun::settleLeftOver()
{
    const std::optional<QList<ListIdentity>> lists = m_journal.listsPendingHere();
    if (!lists)
        return waitForJournal().value_or(End::Done);
    for (const ListIdentity &list : *lists) {
        if (!m_journal.selectList(list))
            return waitForJournal().value_or(End::Done);
        const WriteEngine::End settled = m_engine.settlePending();
        if (settled == WriteEngine::End::Stopped)
            return End::Stopped;
        if (settled != WriteEngine::End::Done)
            return waitForJournal().value_or(End::Done);
    }
    return std::nullopt;
}

ScanRun::End ScanRun::run()
{
    int refusedInARow = 0;
    // The journal must hold what this station committed to it before anything is settled or written on it.
    if (const std::optional<End> ended = heldAgainstRecord())
        return *ended;
    for (;;) {
        if (m_stop.stopped())
            return End::Stopped;
        // What a crash (or a journal lost in the read-back) left is settled first; End::Done here: look again.
        if (const std::optional<End> ended = settleLeftOver()) {
            if (*ended != End::Done)
                return *ended;
            continue;
        }
        const WriteEngine::End end = m_engine.runVerified(*m_impl);
        if (end == WriteEngine::End::Done)
            return End::Done;
        if (end == WriteEngine::End::Stopped)
            return End::Stopped;
        if (m_journal.status() == Journal::Status::Refused) {
            if (++refusedInARow >= 3) {
                m_error = m_journal.errorText();
                return End::Refused;
            }
            continue;
        }
        refusedInARow = 0;
        if (const std::optional<End> ended = waitForJournal())
            return *ended;
    }
}
