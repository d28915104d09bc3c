#ifndef QWJEVENTDATA_H
#define QWJEVENTDATA_H
// Copies of the data that events carry: an event owns its copy and frees it.

// A new[] copy of `length` bytes, or null when `data` is null or `length`
// is above `limit` (the event then carries no data).
char* QWJCopyEventData(const void* data, unsigned length, unsigned limit);

#endif
