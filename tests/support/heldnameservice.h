#pragma once

#include "userdata/hostlookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>

// A name service that holds every lookup until the test lets them go, then answers 127.0.0.1 with the port
// asked. Its state is shared with the lookups' threads, which may outlive it.
class HeldNameService
{
public:
    HostLookup::Resolver Resolver() const;
    // Lookups that reached the service, and those it has answered.
    int Entered() const;
    int Answered() const;
    bool WaitEntered(int count) const;
    // Lets every lookup answer and waits until their threads are gone.
    bool OpenAndDrain() const;

private:
    struct State
    {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int entered = 0;
        int answered = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
