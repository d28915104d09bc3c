#pragma once
// A service's media stream on its connection's current device link: made
// on the service's first attempt and made again when the connection's
// protocol has changed the link, so that a service never looks at the
// protocol itself.
//
// Threads: m_mutex guards the stream and its link. The service's task
// makes and replaces the stream (current) and finishes it; stop, prepare
// and get may come from any thread, get also from the stream's io-thread
// callbacks. No call of the stream that may wait runs under the lock:
// neither finish nor stop, which may wait for the stream's key request to
// end on an io thread. A stop that meets a stream being replaced still
// stops the new one: the service marks itself stopped before it stops the
// stream, and current stops a stream made once that mark is set. A stream
// is shared, so that another thread may use a copy (get) outside the lock
// while the task replaces it.
#include <functional>
#include <memory>
#include <mutex>

#include "link/DeviceLink.h"

namespace wj {
namespace link {

class LinkStream {
public:
    using maker = std::function<std::unique_ptr<MediaStream>(DeviceLink& link)>;

    // The service's task: the stream on the connection's link as it is
    // now, made by make and prepared on the first call and whenever the
    // link has changed (the stream of the old link is finished first).
    // A stop that came while a stream was made (stopped set and true)
    // stops it at once.
    std::shared_ptr<MediaStream> current(DevConnection& connection, const maker& make,
                                         const std::function<bool()>& stopped);
    // Any thread: the stream there is (if any) stops, or is prepared.
    void stop();
    void prepare();
    // Any thread: the stream there is (null when none).
    std::shared_ptr<MediaStream> get();
    // The service's task, when no attempt follows: the stream there is (if
    // any) finishes; it stays for a later attempt.
    void finish();
    // The service's end (no attempt runs, no stop comes): the stream and
    // its link are dropped.
    void reset();

private:
    std::mutex m_mutex;
    std::shared_ptr<DeviceLink> m_link;  // the link of m_stream
    std::shared_ptr<MediaStream> m_stream;
};

}  // namespace link
}  // namespace wj
