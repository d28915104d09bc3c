#ifndef QALARAMEVENT_H
#define QALARAMEVENT_H
#include <cstdint>

#include "QWJEventTypes.h"

// An alarm report or a remote-test result (events 1006, 1010): the type, the
// context and a copy of at most 0xFFFFF bytes; longer or null data gives an
// event with type 0, no context and no data.
class QWJ_EXPORT QAlaramEvent : public QEvent {
public:
    static const unsigned kLimit = 0xFFFFF;

    QAlaramEvent(int type, uint16_t alarm_type, const void* data, unsigned length, void* context);
    ~QAlaramEvent() override;
    QAlaramEvent(const QAlaramEvent&) = delete;
    QAlaramEvent& operator=(const QAlaramEvent&) = delete;

    int alarm_type;
    void* context;
    char* data;
    unsigned length;
};

#endif
