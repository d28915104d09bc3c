/*
 * Records each custom event a receiver gets as a plain Received value, so tests can inspect events
 * after Qt has delivered them. customEvent appends to events as delivery happens. Tests then call
 * Count or read events between calls to WaitUntil or Pump, which drive that delivery.
 */
#pragma once
// What the adapter tests share: a receiver that keeps the events it gets,
// and waiting while Qt delivers them.
#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QWJAdapter.h"
#include "QtWait.h"

namespace wjadapter {

// What an event carried: its status, code or alarm type; its context; a
// copy of its data; the values of a file event or the ports of an address.
struct Received {
    int type;
    int status;
    void* context;
    // A copy, so it stays readable after Qt deletes the event.
    std::string data;
    int value = 0;
    int second = 0;
    int extra = 0;
};

class EventLog : public QObject {
public:
    std::vector<Received> events;

    // Counts events matching both type and status; 0 when none match, including when the log is
    // empty.
    size_t Count(int type, int status) const
    {
        size_t n = 0;
        for (const Received& e : events)
            n += (e.type == type && e.status == status) ? 1 : 0;
        return n;
    }
    size_t Count(int type) const
    {
        size_t n = 0;
        for (const Received& e : events)
            n += e.type == type ? 1 : 0;
        return n;
    }

protected:
    // Fields the event kind does not carry stay zero, null or empty, so an unknown type is logged
    // with only its type.
    void customEvent(QEvent* event) override
    {
        Received r{static_cast<int>(event->type()), 0, nullptr, {}};
        // A null data pointer gives an empty string whatever the length, so a data event without
        // payload is recorded with empty data.
        auto copy = [](const char* data, unsigned length) {
            return data ? std::string(data, length) : std::string();
        };
        // Each case casts to the payload class its type stands for; status takes whichever of
        // status, code or alarm type that class has.
        switch (r.type) {
        case QWJ_EVENT_CONNECTION:
        case QWJ_EVENT_PREVIEW:
        case QWJ_EVENT_PLAY: {
            const QConnectEvent* e = static_cast<const QConnectEvent*>(event);
            r.status = e->status;
            r.context = e->context;
            break;
        }
        case QWJ_EVENT_PLAYBACK: {
            const QPlayEvent* e = static_cast<const QPlayEvent*>(event);
            r.status = e->status;
            r.context = e->context;
            break;
        }
        case QWJ_EVENT_TALK: {
            const QTalkEvent* e = static_cast<const QTalkEvent*>(event);
            r.status = e->code;
            r.context = e->context;
            break;
        }
        case QWJ_EVENT_CROSS_DAY: {
            const QCrossDayEvent* e = static_cast<const QCrossDayEvent*>(event);
            r.status = e->code;
            r.context = e->context;
            break;
        }
        case QWJ_EVENT_SEARCH:
        case QWJ_EVENT_RECORD_DETAIL:
        case QWJ_EVENT_RECORD_DAY: {
            const QDevDataEvent* e = static_cast<const QDevDataEvent*>(event);
            r.context = e->context;
            r.data = copy(e->data, e->length);
            break;
        }
        case QWJ_EVENT_ALARM:
        case QWJ_EVENT_REMOTE_TEST: {
            const QAlaramEvent* e = static_cast<const QAlaramEvent*>(event);
            r.status = e->alarm_type;
            r.context = e->context;
            r.data = copy(e->data, e->length);
            break;
        }
        case QWJ_EVENT_ANALYSIS: {
            const QInAnalysisEvent* e = static_cast<const QInAnalysisEvent*>(event);
            r.status = e->alarm_type;
            r.context = e->context;
            r.data = copy(e->data, e->length);
            break;
        }
        case QWJ_EVENT_QUERY_LOG: {
            const QQueryLogEvent* e = static_cast<const QQueryLogEvent*>(event);
            r.context = e->context;
            r.data = copy(e->data, e->length);
            break;
        }
        case QWJ_EVENT_UPGRADE:
        case QWJ_EVENT_DOWNLOAD: {
            const QFileEvent* e = static_cast<const QFileEvent*>(event);
            r.status = e->status;
            r.value = e->value;
            r.second = e->second_value;
            r.extra = e->extra;
            r.context = e->context;
            break;
        }
        // This reply carries no context, so context stays null; the address is copied as text,
        // with the media port in value and the http port in second.
        case QWJ_EVENT_ID_LOGIN: {
            const QIDLoginEvent* e = static_cast<const QIDLoginEvent*>(event);
            r.data = e->address;
            r.value = e->media_port;
            r.second = e->http_port;
            break;
        }
        default:
            break;
        }
        // Every custom event delivered here is appended, markers and unknown types included, so
        // Count(type) also counts markers.
        events.push_back(r);
    }
};

// Delivers posted events until `done` holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = wjkit::kEventLimitMs) { return wjkit::QtWaitUntil(done, ms); }

// Delivers posted events for `ms`.
inline void Pump(int ms)
{
    // The condition never holds, so this always runs for the full ms, delivering events all the
    // while.
    WaitUntil([] { return false; }, ms);
}

}  // namespace wjadapter
