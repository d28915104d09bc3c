#pragma once
// What the adapter tests share: a receiver that keeps the events it gets,
// and waiting while Qt delivers them.
#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "QWJAdapter.h"
#include "QtWait.h"

namespace wjadapter {

struct Received {
    int type;
    int status;
    void* context;
};

class EventLog : public QObject {
public:
    std::vector<Received> events;

    size_t Count(int type, int status) const
    {
        size_t n = 0;
        for (const Received& e : events)
            n += (e.type == type && e.status == status) ? 1 : 0;
        return n;
    }

protected:
    void customEvent(QEvent* event) override
    {
        Received r{static_cast<int>(event->type()), 0, nullptr};
        if (event->type() == static_cast<QEvent::Type>(QWJ_EVENT_PLAY)) {
            const QConnectEvent* e = static_cast<const QConnectEvent*>(event);
            r.status = e->status;
            r.context = e->context;
        }
        events.push_back(r);
    }
};

// Delivers posted events until `done` holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = wjkit::kEventLimitMs) { return wjkit::QtWaitUntil(done, ms); }

// Delivers posted events for `ms`.
inline void Pump(int ms)
{
    WaitUntil([] { return false; }, ms);
}

}  // namespace wjadapter
