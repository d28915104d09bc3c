#pragma once
// Waiting in a Qt test: delivers events until a condition holds.
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

#include "WaitLimit.h"

namespace wjkit {

// Delivers posted events until `done` holds (true) or `ms` have passed (false).
inline bool QtWaitUntil(const std::function<bool()>& done, int ms = kEventLimitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace wjkit
