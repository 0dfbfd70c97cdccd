/*
 * Blocking TCP sockets on loopback for tests that play the far end of a link by hand. Every
 * read-side wait goes through WaitReadable, which polls until a steady-clock deadline and retries
 * on EINTR with the time still left. Socket owns one descriptor and is move-only; Listener binds
 * and listens on an ephemeral port; RefusedPort holds a bound port without listening. LengthPrefix
 * and Framed build u32 little-endian length frames.
 */
#include "rawsocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rawsock {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0, so poll returns at once instead of blocking.
    return left > 0 ? static_cast<int>(left) : 0;
}

// true when fd is readable before the deadline.
bool WaitReadable(int fd, Clock::time_point deadline)
{
    for (;;)
    {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        // On EINTR the loop polls again with the recomputed remaining time.
        if (errno != EINTR)
            return false;
    }
}

sockaddr_in Loopback(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP socket bound to 127.0.0.1 on an ephemeral port, listening or not; -1 when that fails.
int BindLoopback(bool listening, unsigned short& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    // Binding port 0 lets the system pick; getsockname then reads back which port it chose. The
    // listen backlog is 16.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (listening && ::listen(fd, 16) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        ::close(fd);
        return -1;
    }
    // port is written only on success.
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

Socket::Socket(int fd) : m_fd(fd) {}

Socket::~Socket()
{
    Close();
}

Socket::Socket(Socket&& other) noexcept : m_fd(other.m_fd)
{
    // The source is left at -1, so only one object closes the descriptor.
    other.m_fd = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other)
    {
        // The current descriptor is closed before another is taken over.
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Socket Socket::Connect(unsigned short port, int receiveWindow)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return Socket();
    if (receiveWindow > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof(receiveWindow));
    sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return Socket();
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return Socket(fd);
}

bool Socket::SendAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return counts as failure, so the loop cannot spin without progress.
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Socket::Read(std::size_t n, int timeoutMs)
{
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (out.size() < n)
    {
        if (!WaitReadable(m_fd, deadline))
            break;
        // Each recv asks for no more than the buffer holds or the caller still needs.
        const std::size_t want = std::min(sizeof(buffer), n - out.size());
        const ssize_t got = ::recv(m_fd, buffer, want, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // End of stream or an error ends the read early with the bytes gathered so far.
        if (got <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

bool Socket::WaitClosed(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;)
    {
        if (!WaitReadable(m_fd, deadline))
            return false;
        const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Both 0 (orderly close) and a negative non-EINTR result (such as a reset) count as
        // closed.
        if (got <= 0)
            return true;
    }
}

bool Socket::Silent(int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // An orderly close also makes the descriptor readable, so a closed connection is not reported
    // as silent.
    return !WaitReadable(m_fd, deadline);
}

void Socket::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Listener::Listener()
{
    m_fd = BindLoopback(true, m_port);
}

RefusedPort::RefusedPort()
{
    // When binding fails, the socket is invalid and Port() stays 0.
    m_socket = Socket(BindLoopback(false, m_port));
}

Listener::~Listener()
{
    Close();
}

Socket Listener::Accept(int timeoutMs)
{
    // An invalid listener returns an invalid socket without waiting.
    if (m_fd < 0 || !WaitReadable(m_fd, Clock::now() + std::chrono::milliseconds(timeoutMs)))
        return Socket();
    const int fd = ::accept(m_fd, nullptr, nullptr);
    return fd >= 0 ? Socket(fd) : Socket();
}

void Listener::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::string LengthPrefix(unsigned int length)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
    return out;
}

std::string Framed(const std::string& body)
{
    // A body larger than unsigned int can hold would have its stated length truncated.
    return LengthPrefix(static_cast<unsigned int>(body.size())) + body;
}

}  // namespace rawsock
