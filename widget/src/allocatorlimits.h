#pragma once

// The C library gives each thread that allocates at the same time an arena of its own and keeps what a
// burst freed in it: after a sync of thousands of files the process held hundreds of MiB it no longer
// used. Two arenas keep the threads from waiting on each other much and give most of it back.
// Call first thing in main, before any thread starts; MALLOC_ARENA_MAX in the environment wins.
void limitAllocatorArenas();

// The C library puts small blocks freed by a thread aside unmerged and merges all of them at the next large
// allocation or free of that thread's arena, so the cost of taking tens of thousands of items away, however
// finely sliced, came due in one later call (20-55 ms of the GUI thread after a folder of 80,000 files
// went). Merged as each is freed, every call pays for its own frees. Call first thing in main; a
// glibc.malloc.mxfast tunable in the environment wins.
void mergeFreedBlocksAtOnce();

// Returns the free memory of every arena to the system (after a burst is over).
void releaseFreeMemory();
