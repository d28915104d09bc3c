#ifndef QWJEXPORT_H
#define QWJEXPORT_H
// What the adapter library exports; everything else stays inside it.
#ifdef QWJADAPTER_BUILD
#define QWJ_EXPORT __attribute__((visibility("default")))
#else
#define QWJ_EXPORT
#endif

#endif
