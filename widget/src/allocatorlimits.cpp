#include "allocatorlimits.h"

#include <cstdlib>

#include <malloc.h>

void limitAllocatorArenas()
{
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
}

void releaseFreeMemory()
{
    malloc_trim(0);
}
