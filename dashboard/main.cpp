// tagmill-dashboard: the order at a glance, from the journal, for any screen in the hall and for monitoring.
#include "dashboardserver.h"
#include "journal/journal.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <QHostAddress>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A password file as libpq reads it (~/.pgpass' format): a regular file of its owner's only, or libpq ignores it.
bool checkPassfile(const std::string &path)
{
    // The checks below run on the opened descriptor through fstat, so type and mode belong to the
    // very file that was opened, and a successful open shows that this process may read it.
    // O_NONBLOCK matters for a named pipe: a plain read-only open would hang until some writer
    // appeared, whereas here it returns and S_ISREG turns the pipe down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    const bool opened = fd >= 0 && ::fstat(fd, &info) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!opened || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "--passfile %s: not a readable regular file\n", path.c_str());
        return false;
    }
    // A single group or other bit is enough to refuse: 0640 leaves 040 and fails, while 0600 and
    // 0400 leave nothing and pass.
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        std::fprintf(stderr, "--passfile %s: its mode %04o lets others than its owner read it: make it 0600\n",
                     path.c_str(), unsigned(info.st_mode & 07777));
        return false;
    }
    return true;
}

} // namespace

// Settings are checked in full before the server object exists, and each failed check returns 2; a
// port that cannot be bound returns 1. After that the exit code is the event loop's.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    CLI::App cli{"Serves a live page of the journal's progress (/), the same as JSON (/api/progress) and as "
                 "Prometheus metrics (/metrics). Reads the journal only, never writes it."};
    std::string journal;
    std::string listen = "127.0.0.1:8470";
    std::string tokenFile;
    std::string passfile;
    int idleSeconds = 60;
    int headSeconds = 10;
    int keepAliveSeconds = 15;
    cli.add_option("--journal", journal,
                   "the journal: an SQLite file, or postgresql://user@host:port/dbname (no password: it is taken "
                   "from ~/.pgpass or from --passfile)")
        ->required();
    cli.add_option("--passfile", passfile,
                   "a file of lines host:port:database:user:password, as ~/.pgpass (mode 0600), for the journal's "
                   "server");
    cli.add_option("--listen", listen, "address and port to serve on")->capture_default_str();
    cli.add_option("--token-file", tokenFile,
                   "a file holding the token every request must bring (Authorization: Bearer TOKEN, or open "
                   "/?token=TOKEN once in a browser); needed to listen on anything but loopback");
    cli.add_option("--idle-seconds", idleSeconds, "a station without a sign of life for this long is idle")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    cli.add_option("--head-timeout", headSeconds, "seconds a client has to send a request's head")
        ->check(CLI::Range(1, 300))
        ->capture_default_str();
    cli.add_option("--keepalive-timeout", keepAliveSeconds, "seconds a kept-alive connection may wait between requests")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    // Returns from main by itself on a bad option and on --help, so the code below sees only
    // values inside the ranges given above. Those ranges also keep the later conversion to
    // milliseconds within an int: at most 3600 * 1000.
    CLI11_PARSE(cli, argc, argv);

    QString location = QString::fromStdString(journal);
    // Every user of the machine can read a command line (ps, /proc): a password never comes that way.
    if (Journal::isServerUrl(location) && Journal::shownLocation(location) != location) {
        // Prints the shown form of the location, not the argument as typed, which would repeat the
        // password in terminals and logs.
        std::fprintf(stderr, "--journal %s: a password on the command line can be read by every user of this "
                             "machine; put it in ~/.pgpass, or in a file given with --passfile\n",
                     qUtf8Printable(Journal::shownLocation(location)));
        return 2;
    }
    if (!passfile.empty()) {
        // The password file travels as a query parameter of the URL. Appended to an SQLite
        // location it would merely become part of the file name, hence the refusal.
        if (!Journal::isServerUrl(location)) {
            std::fprintf(stderr, "--passfile is for a journal on a server (postgresql://...)\n");
            return 2;
        }
        if (!checkPassfile(passfile))
            return 2;
        location += (location.contains(QLatin1Char('?')) ? QStringLiteral("&passfile=") : QStringLiteral("?passfile="))
                    + QString::fromStdString(passfile);
    }

    const QString where = QString::fromStdString(listen);
    // The last colon is the one that counts, since an IPv6 address has colons of its own:
    // [::1]:8470 splits into [::1] and 8470. With no colon, or with nothing before it, portOk
    // stays false and the check below refuses the value.
    const int colon = where.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? where.mid(colon + 1).toInt(&portOk) : 0;
    QString host = colon > 0 ? where.left(colon) : QString();
    // QHostAddress parses an IPv6 address without its brackets.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    // setAddress takes literal addresses and looks up no names, so localhost:8470 is refused. Port
    // 0 passes: the system then picks a free one.
    if (!portOk || port < 0 || port > 65535 || !address.setAddress(host)) {
        std::fprintf(stderr, "--listen %s: give an IP address and a port, as 127.0.0.1:8470 or [::1]:8470\n",
                     listen.c_str());
        return 2;
    }

    DashboardServer::Options options;
    options.journal = location;
    options.idleSeconds = idleSeconds;
    // Only these two limits come from the command line; the others keep the defaults of
    // HttpFront::Limits.
    options.limits.headMs = headSeconds * 1000;
    options.limits.idleMs = keepAliveSeconds * 1000;
    options.loopback = address.isLoopback();
    if (!tokenFile.empty()) {
        QString error;
        if (!DashboardServer::readToken(QString::fromStdString(tokenFile), options.token, error)) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(error));
            return 2;
        }
    } else if (!options.loopback) {
        std::fprintf(stderr, "--listen %s is not a loopback address: give --token-file, so that only those who "
                             "hold the token read the journal\n",
                     listen.c_str());
        return 2;
    }

    DashboardServer server(options);
    // The first read counts every event of the journal: done before the first screen asks, if it ends soon.
    server.waitForFirstRead(options.reader.deadlineMs + 2000);
    // Binding comes after the wait, so a client cannot connect before then. The cast loses
    // nothing, as the port was checked against 0 to 65535 above.
    const quint16 bound = server.listen(address, quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", listen.c_str(), qUtf8Printable(server.errorString()));
        return 1;
    }
    // The port actually bound (for --listen ADDR:0), for scripts and tests.
    std::printf("listening on %s:%u\n", qUtf8Printable(address.toString()), unsigned(bound));
    // Stdout is fully buffered when it goes to a pipe or file; unflushed, the line would sit in
    // the buffer while the event loop runs and a waiting script would not see it.
    std::fflush(stdout);
    return app.exec();
}
