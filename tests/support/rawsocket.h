#pragma once

#include <cstddef>
#include <string>

// Plain blocking POSIX sockets on 127.0.0.1 for tests that play the other end of a link byte by byte.
// Every wait has a deadline, so a test never hangs on a silent peer.
namespace rawsock {

class Socket
{
public:
    Socket() = default;
    explicit Socket(int fd);
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects to 127.0.0.1:port; an invalid socket when that fails. A receive window (bytes, 0 for the
    // system's) set small keeps what the other side writes waiting on its side.
    static Socket Connect(unsigned short port, int receiveWindow = 0);

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    bool SendAll(const std::string& bytes);
    // Up to n bytes: fewer when the peer closes or the deadline passes first.
    std::string Read(std::size_t n, int timeoutMs);
    // true when the peer closes (end of stream or reset) within timeoutMs; bytes arriving meanwhile are dropped.
    bool WaitClosed(int timeoutMs);
    // true when nothing arrives and the connection stays open for ms.
    bool Silent(int ms);
    void Close();

private:
    int m_fd = -1;
};

class Listener
{
public:
    // Bound to 127.0.0.1 on an ephemeral port and listening.
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    unsigned short Port() const { return m_port; }
    // An invalid socket when nobody connects within timeoutMs.
    Socket Accept(int timeoutMs);
    void Close();

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A port on 127.0.0.1 that refuses connections for as long as this lives: bound but not listening, so no
// other program can take it meanwhile (a port bound and closed again may be listened on by a test running
// beside this one).
class RefusedPort
{
public:
    RefusedPort();

    unsigned short Port() const { return m_port; }

private:
    Socket m_socket;
    unsigned short m_port = 0;
};

// u32 little-endian length, then the bytes.
std::string Framed(const std::string& body);
std::string LengthPrefix(unsigned int length);

}  // namespace rawsock
