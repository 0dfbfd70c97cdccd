#pragma once

// The C library gives each thread that allocates at the same time an arena of its own and keeps what a
// burst freed in it: after a sync of thousands of files the process held hundreds of MiB it no longer
// used. Two arenas keep the threads from waiting on each other much and give most of it back.
// Call first thing in main, before any thread starts; MALLOC_ARENA_MAX in the environment wins.
void limitAllocatorArenas();

// Returns the free memory of every arena to the system (after a burst is over).
void releaseFreeMemory();
