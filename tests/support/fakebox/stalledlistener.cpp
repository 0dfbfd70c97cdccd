/*
 * Sets up a loopback listener on a port the system picks, then fills its accept queue with a
 * connection of its own that is never accepted, so later connects to port() stall. open() can be
 * called again because it starts with closeAll(). The destructor also closes both sockets, and
 * port() reads 0 until open() succeeds.
 */
#include "stalledlistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

StalledListener::StalledListener() = default;

StalledListener::~StalledListener()
{
    closeAll();
}

bool StalledListener::open()
{
    closeAll();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets bind choose a free port. getsockname below reads the choice back into address,
    // which connect then reuses.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeAll();
        return false;
    }
    // With a backlog of 0 the queue holds one connection: this one, never accepted.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        closeAll();
        return false;
    }
    port_ = ntohs(address.sin_port);
    return true;
}

quint16 StalledListener::port() const
{
    return port_;
}

void StalledListener::closeAll()
{
    if (filler_ >= 0)
        ::close(filler_);
    if (listener_ >= 0)
        ::close(listener_);
    filler_ = listener_ = -1;
    port_ = 0;
}
