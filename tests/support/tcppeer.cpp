/*
 * Serves one client at a time on a loopback socket from a background thread, which accepts, reads
 * and plays back the actions that feed returns. The socket listens before the thread starts, so a
 * test can connect as soon as it has the port. While the thread runs, it alone touches the client
 * socket; other threads ask through the atomic close flag or the stop request, which the loop
 * checks before each poll.
 */
#include "tcppeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

TcpPeer::TcpPeer()
{
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0)
        throw std::runtime_error("no socket");
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname reads it back below.
    a.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 128) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpPeer::~TcpPeer()
{
    // The thread must have ended before the sockets are closed, since its loop uses both.
    requestStop();
    if (thread_.joinable())
        thread_.join();
    if (client_ >= 0)
        ::close(client_);
    ::close(listen_);
}

bool TcpPeer::waitForConnection(int n, std::chrono::milliseconds timeout) const
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (accepted_ < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TcpPeer::closeClient()
{
    // The peer thread does the closing and clears the flag; the wait here gives up after 10
    // seconds.
    closeRequested_ = true;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (closeRequested_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TcpPeer::writeAll(int fd, const Bytes &b)
{
    size_t off = 0;
    while (fd >= 0 && off < b.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished host
        // into an error instead of a SIGPIPE that would end the test.
        ssize_t w = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        off += size_t(w);
    }
}

void TcpPeer::run()
{
    uint8_t buf[1024];
    while (!stopping()) {
        if (closeRequested_) {
            if (client_ >= 0)
                ::close(client_);
            client_ = -1;
            closeRequested_ = false;
        }
        pollfd p[2] = {{listen_, POLLIN, 0}, {client_, POLLIN, 0}};
        // The 20 ms limit lets an idle loop notice a stop or close request.
        int r = ::poll(p, client_ >= 0 ? 2 : 1, 20);
        if (r <= 0)
            continue;
        if (p[0].revents & POLLIN) {
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (client_ >= 0)
                    ::close(client_);
                client_ = c;
                ++accepted_;
            }
            // p[1] still describes the client from before the accept, so poll again first.
            continue;
        }
        if (client_ < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(client_);
            client_ = -1;
            continue;
        }
        for (const PeerAction &a : feed(buf, size_t(n))) {
            // NoReply skips the delay but still counts as done below.
            if (a.kind != PeerAction::NoReply && !sleepFor(a.delayMs))
                return;
            if (a.kind == PeerAction::Reply) {
                for (size_t i = 0; i < a.pieces.size(); ++i) {
                    if (i > 0 && !sleepFor(a.pauseMs))
                        return;
                    writeAll(client_, a.pieces[i]);
                }
            } else if (a.kind == PeerAction::Close && client_ >= 0) {
                ::close(client_);
                client_ = -1;
            }
            markDone();
        }
    }
}
