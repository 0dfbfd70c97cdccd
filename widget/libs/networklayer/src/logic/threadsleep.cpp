/*
 * Puts the calling thread to sleep for the given milliseconds.
 */
#include "threadsleep.h"

#include <chrono>
#include <thread>

void SleepMs(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
