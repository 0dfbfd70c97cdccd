#pragma once

// Blocks the calling thread for ms milliseconds.
void SleepMs(unsigned ms);
