/*
 * Holds one service's stream as a unique pointer tied to the link it was made on. current swaps in
 * a new, prepared stream under m_mutex when the link pointer changes and finishes the old one
 * outside the lock. stop reaches the stream under the same lock.
 */
#include "link/StreamSlot.h"

#include "DevConnection.h"

namespace wj {
namespace link {

MediaStream& StreamSlot::current(DevConnection& connection, const maker& make, const std::function<bool()>& stopped)
{
    std::shared_ptr<DeviceLink> link = connection.link();
    std::unique_ptr<MediaStream> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stream || m_link != link) {
            old = std::move(m_stream);
            m_stream = make(*link);
            m_link = std::move(link);
            m_stream->prepare();
            // A stop that came while the stream was made.
            if (stopped())
                m_stream->stop();
        }
    }
    // The old stream finishes only after the new one is in place.
    if (old)
        old->finish();
    return *m_stream;
}

void StreamSlot::finish()
{
    if (m_stream)
        m_stream->finish();
}

void StreamSlot::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream)
        m_stream->stop();
}

}  // namespace link
}  // namespace wj
