/*
 * Keeps one service's media stream matched to its connection's current device link. current
 * compares the link it was made on with the connection's link by pointer, makes and prepares a new
 * stream under m_mutex when they differ or none exists, then stops or finishes streams only after
 * releasing the lock. stop and finish copy the shared pointer through get and call the stream on
 * that copy, so m_mutex is never held while a stream waits.
 */
#include "link/LinkStream.h"

#include "DevConnection.h"

namespace wj {
namespace link {

std::shared_ptr<MediaStream> LinkStream::current(DevConnection& connection, const maker& make,
                                                 const std::function<bool()>& stopped)
{
    std::shared_ptr<DeviceLink> link = connection.link();
    std::shared_ptr<MediaStream> old;
    std::shared_ptr<MediaStream> stream;
    bool stop_made = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stream || m_link != link) {
            old = std::move(m_stream);
            m_stream = make(*link);
            m_link = std::move(link);
            m_stream->prepare();
            // A null stopped function counts as no stop, so the new stream is not stopped here.
            stop_made = stopped && stopped();
        }
        stream = m_stream;
    }
    // The local copy keeps the new stream alive even if reset drops m_stream before these calls.
    if (stop_made)
        stream->stop();
    // The replaced stream finishes outside the lock, after its successor is in place.
    if (old)
        old->finish();
    return stream;
}

void LinkStream::stop()
{
    // Outside the lock: a stop may wait for an io thread, whose frame
    // callbacks take the lock (get).
    const std::shared_ptr<MediaStream> stream = get();
    if (stream)
        stream->stop();
}

void LinkStream::prepare()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream)
        m_stream->prepare();
}

std::shared_ptr<MediaStream> LinkStream::get()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stream;
}

void LinkStream::finish()
{
    const std::shared_ptr<MediaStream> stream = get();
    if (stream)
        stream->finish();
}

void LinkStream::reset()
{
    std::shared_ptr<MediaStream> stream;
    std::shared_ptr<DeviceLink> link;
    {
        // Moved into locals so the stream and link are destroyed on return, after the lock is
        // released.
        std::lock_guard<std::mutex> lock(m_mutex);
        stream = std::move(m_stream);
        link = std::move(m_link);
    }
}

}  // namespace link
}  // namespace wj
