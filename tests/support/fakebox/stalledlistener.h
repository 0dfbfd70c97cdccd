#pragma once

#include <QtGlobal>

// A loopback port whose connections never complete: a listener with no room in its accept queue, filled
// by a connection of its own, so the system drops every further handshake and the caller's connect just
// waits. Plain POSIX sockets, Linux behaviour.
class StalledListener
{
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    // False when the port could not be set up.
    bool open();
    quint16 port() const;

private:
    void closeAll();

    int listener_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
};
