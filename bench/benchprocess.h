#pragma once
// What the benchmark programs that drive child programs (clientnode, peernode) share.

#include "childprocess.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace bench {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many of the process's output lines so far start with prefix.
inline size_t countPrefix(const ChildProcess& process, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& line : process.Lines())
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// Waits until `want` output lines start with prefix; false on time-out or when the process ends first.
inline bool waitCount(ChildProcess& process, const std::string& prefix, size_t want, std::chrono::seconds timeout)
{
    using namespace std::chrono_literals;
    std::cerr << "  waiting for " << want << " \"" << prefix << "\" lines" << std::endl;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (countPrefix(process, prefix) >= want)
            return true;
        if (process.Wait(0ms) != -1) {
            std::cerr << "  the process ended" << std::endl;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace bench
