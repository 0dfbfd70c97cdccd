/*
 * Wrappers over glibc mallopt and malloc_trim; each tuning step is skipped when the environment
 * already sets that option.
 */
#include "allocatorlimits.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>

void limitAllocatorArenas()
{
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
}

void mergeFreedBlocksAtOnce()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (!tunables || !std::strstr(tunables, "glibc.malloc.mxfast"))
        mallopt(M_MXFAST, 0);
}

void releaseFreeMemory()
{
    malloc_trim(0);
}
