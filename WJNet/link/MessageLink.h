#pragma once
// The device link of a "media" login: each media stream is a message
// socket of its service's own (servicekit/ServiceSocket) to the login's
// real address and media port, opened by the service's request and then
// read on the service's task as whole frames (protection mode 4) or as
// packets assembled into frames.
//
// Threads: see DeviceLink.h. A stream's socket is owned by the service's
// task; stop() shuts it down from any thread without a lock.
#include <memory>

#include "link/DeviceLink.h"

namespace wj {
namespace link {

class MessageLink : public DeviceLink {
public:
    explicit MessageLink(DevConnection& connection) : m_connection(connection) {}
    bool message_path() const override { return true; }
    std::unique_ptr<MediaStream> media_stream(const stream_open& open, const stream_events& events,
                                              sl_event* stop_event) override;
    // A stream over a message socket of its own on any login (the inner
    // link's streams that are open.message_only).
    static std::unique_ptr<MediaStream> message_stream(DevConnection& connection, const stream_open& open,
                                                       const stream_events& events, sl_event* stop_event);

    // Request-reply exchanges (link/LinkExchange.cpp, link/AsyncExchange.cpp).
    exchange_outcome exchange(const exchange_request& request) override;
    std::unique_ptr<AsyncExchange> start_async(const async_request& request) override;

private:
    DevConnection& m_connection;
};

}  // namespace link
}  // namespace wj
