#ifndef PLAYERALLOCATOR_H
#define PLAYERALLOCATOR_H
// How the player's own process has its memory allocator behave: the player
// is the host program of the libraries it loads, and the allocator's
// settings are the process's, so they are set here and nowhere in a
// library.
//
// glibc by default maps a large block on its own only until such a block is
// freed; from then on blocks up to that size come from its arenas and stay
// in the process, and it makes an arena for each thread, up to eight for
// each core. Sixteen windows opened, played and closed again and again
// would each time leave what their threads freed in arenas the next ones
// do not use, and the process would grow from one round to the next. The
// player fixes the bounds instead (a block of 128 KiB or more mapped on its
// own, free memory beyond 128 KiB at a heap's top given back; fixed bounds
// are never moved by glibc) and has its threads share two arenas.
//
// Called first in main(), before any thread starts. A bound the user set
// for the process (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_,
// MALLOC_ARENA_MAX or glibc's tunables) is left as it is, and so is the
// number of heaps when the user set how many glibc makes before it bounds
// them (MALLOC_ARENA_TEST); another C library than glibc is left alone.
void SetPlayerAllocator();

// Gives the system back the pages the allocator holds free anywhere in its
// heaps: glibc gives back only what is free at a heap's top, and keeps the
// rest for later blocks, so what the threads of a closed play freed between
// blocks still in use would stay in the process, and with each round of
// windows opened and closed the next round's blocks fall elsewhere. Asked
// for on the UI thread as a play closes; it runs once the UI loop is free
// again, once for all the plays closed meanwhile (a grid's windows close
// together). Nothing is given back while the user set
// MALLOC_TRIM_THRESHOLD_ (or its tunable), nor with another C library.
void ReturnFreeMemorySoon();
// How often the free memory was given back (tests).
unsigned long long FreeMemoryReturns();

#endif
