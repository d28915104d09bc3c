#pragma once
// The request-reply exchange of the device link: one request that carries
// its encoding for either path and hands its service one decoded result
// (DeviceLink::exchange).
//
// Message path (MessageLink): a TCP connection of the exchange's own to
// the login's real address and media port (servicekit/ServiceSocket), one
// request (command and the body for the socket's session id), its reply,
// and, when the reply announces them, bytes the device sends after it on
// the same socket.
// Inner path (InnerLink): one POST to the device's HTTP API with the
// login's session (HttpAPI/HttpApiRequest), whose HTTP 200 answer is decoded.
//
// Threads: an exchange runs on its caller's thread (never an io thread) and
// owns its socket or client for the length of the call; the decoders run
// there inside the call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpAPI/Net/src/http/http_pipe.h"
#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "servicekit/ServiceSocket.h"

class DevConnection;

namespace wj {
namespace link {

// Reads length bytes that follow the reply on the exchange's socket.
using read_more = std::function<bool(uint8_t* into, std::size_t length)>;

struct exchange_request {
    const char* name = "";  // the socket's log name, the HTTP request's tag
    // Message path: the request's command and its body for the socket's
    // session id; a big receive buffer for a reply of some size.
    uint16_t command = 0;
    std::function<std::vector<uint8_t>(uint32_t session_id)> body;
    bool big_receive_buffer = false;
    // Message path, a reply of status 0: the result from its body and the
    // bytes after it; false when they make none.
    std::function<bool(const MsgBuf& reply, const read_more& more)> reply;
    // Inner path: the HTTP-API target, the JSON body and the longest answer.
    std::string target;
    std::string api_body;
    std::size_t answer_limit = kDefaultBodyLimit;
    // Inner path, the body of an HTTP 200 answer: the result; false when it
    // makes none.
    std::function<bool(const std::string& answer)> answer;
};

struct exchange_outcome {
    bool replied = false;  // the device answered this very request
    unsigned status = 0;   // the reply's status (message path) or the HTTP status (inner path)
    bool done = false;     // an accepted answer (status 0, HTTP 200) gave the result
};

// The exchange over a message socket of its own (MessageLink::exchange),
// also for the exchanges that only the message path knows.
exchange_outcome message_exchange(DevConnection& dev, const exchange_request& request);
// The exchange as one HTTP-API request (InnerLink::exchange).
exchange_outcome api_exchange(DevConnection& dev, const exchange_request& request);

// The steps of a message-path exchange, for exchanges of more than one
// request on their socket:
// the socket connected to the login's real address and port with the
// exchange timing (a big receive buffer: room for a picture or a reply of
// some size);
bool open_exchange(service::ServiceSocket& s, bool big_receive_buffer);
// one request after a last look at the login: true when a reply came for
// this very request (its status is the caller's to read);
bool exchange_once(service::ServiceSocket& s, const MsgHeadWrap& head, const std::vector<uint8_t>& body,
                   MsgBuf& reply);
// a reply whose external body is freed on every way out.
struct reply_holder {
    std::unique_ptr<MsgBuf> buf = std::make_unique<MsgBuf>();
    ~reply_holder() { buf->free_external(); }
    MsgBuf& operator*() { return *buf; }
    MsgBuf* operator->() { return buf.get(); }
};

}  // namespace link
}  // namespace wj
