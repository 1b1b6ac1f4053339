// tagmill-dashboard: the order at a glance, from the journal, for any screen in the hall and for monitoring.
#include "dashboardserver.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

// Checks address and token before the server is built, giving 2 when either is unusable and 1 when
// the port can't be bound. The server's constructor opens and reads the journal, so a client can
// connect only after that first read.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    CLI::App cli{"Serves a live page of the journal's progress (/), the same as JSON (/api/progress) and as "
                 "Prometheus metrics (/metrics). Reads the journal only, never writes it."};
    std::string journal;
    std::string listen = "127.0.0.1:8470";
    std::string tokenFile;
    int idleSeconds = 60;
    cli.add_option("--journal", journal, "the journal: an SQLite file, or postgresql://user@host:port/dbname")
        ->required();
    cli.add_option("--listen", listen, "address and port to serve on")->capture_default_str();
    cli.add_option("--token-file", tokenFile,
                   "a file holding the token every request must bring (Authorization: Bearer TOKEN, or open "
                   "/?token=TOKEN once in a browser); needed to listen on anything but loopback");
    cli.add_option("--idle-seconds", idleSeconds, "a station without a sign of life for this long is idle")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    CLI11_PARSE(cli, argc, argv);

    const QString where = QString::fromStdString(listen);
    // Split at the last colon, as IPv6 addresses hold colons too: "[::1]:8470" gives port 8470 and
    // host "[::1]", then "::1" without the brackets. Without a colon, or with nothing before it,
    // portOk stays false and the value is refused.
    const int colon = where.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? where.mid(colon + 1).toInt(&portOk) : 0;
    QString host = colon > 0 ? where.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    // Port 0 passes: the system then picks a free port at listen().
    if (!portOk || port < 0 || port > 65535 || !address.setAddress(host)) {
        std::fprintf(stderr, "--listen %s: give an IP address and a port, as 127.0.0.1:8470 or [::1]:8470\n",
                     listen.c_str());
        return 2;
    }

    DashboardServer::Options options;
    options.journal = QString::fromStdString(journal);
    options.idleSeconds = idleSeconds;
    // Decides two things: an address that is not loopback needs a token file, and a loopback one
    // without a token has the Host header checked on each request.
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
    const quint16 bound = server.listen(address, quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "cannot listen on %s\n", listen.c_str());
        return 1;
    }
    // The port actually bound (for --listen ADDR:0), for scripts and tests.
    std::printf("listening on %s:%u\n", qUtf8Printable(address.toString()), unsigned(bound));
    // Flushed because stdout into a pipe is held in a buffer, and exec() does not return while the
    // server runs; a waiting script would not see the line.
    std::fflush(stdout);
    return app.exec();
}
