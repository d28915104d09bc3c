#pragma once
// The media stream of one service on its connection's device link as the
// link is now: made on the service's task at its first attempt, made again
// when the connection's protocol has changed the link (the stream of the
// other link finishes first), and reached by a stop from any thread.
//
// Threads: the service's task alone makes, swaps and uses the stream
// (current, stream, finish); stop() may come from any thread. m_mutex
// guards the two pointers between the task's swap and a stop; nothing
// blocking runs under it (the old stream finishes outside it).
#include <functional>
#include <memory>
#include <mutex>

#include "link/DeviceLink.h"

class DevConnection;

namespace wj {
namespace link {

class StreamSlot {
public:
    using maker = std::function<std::unique_ptr<MediaStream>(DeviceLink& link)>;

    // The service's task: the stream on the connection's link, made by
    // make (and prepared) when there is none yet or the link has changed;
    // a stream made while stopped() is true is stopped at once.
    MediaStream& current(DevConnection& connection, const maker& make, const std::function<bool()>& stopped);
    // The service's task: the stream made last, or null.
    MediaStream* stream() const { return m_stream.get(); }
    // The service's task, when no attempt follows: finishes the stream
    // made last, if any.
    void finish();
    // Any thread, never blocking: stops the stream of the moment.
    void stop();

private:
    std::mutex m_mutex;
    std::shared_ptr<DeviceLink> m_link;
    std::unique_ptr<MediaStream> m_stream;
};

}  // namespace link
}  // namespace wj
