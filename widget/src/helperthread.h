#pragma once

#include <system_error>
#include <thread>
#include <utility>

// Starts `work` on a thread of its own; false when the system has no thread to give, and the caller then
// does the work itself. Helper threads only speed work up, so running short of them must not end the program.
template <class Work>
bool startHelperThread(std::thread& thread, Work&& work)
{
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
