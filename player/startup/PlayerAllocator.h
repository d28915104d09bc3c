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
// MALLOC_ARENA_MAX or glibc's tunables) is left as it is; another C library
// than glibc is left alone.
void SetPlayerAllocator();

#endif
