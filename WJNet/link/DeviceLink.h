#pragma once
// The device link of one login: the one way by which the device services
// reach the device, chosen once by the connection's protocol
// (DevConnection::link). A "media" login speaks the private message
// protocol on a socket of each service's own on the worker pool
// (MessageLink); every other login runs the inner stream clients and the
// HTTP client on the io threads (InnerLink). A service asks its link for a
// media stream and never looks at the protocol itself; what differs
// between the two ways lives inside the link's two implementations.
//
// A media stream (MediaStream) runs one attempt at a time on the owning
// service's task and tells the service what happens through stream_events:
// the steps of the attempt (which the service maps to its own status
// codes), the frames of the message path, and the data and JSON statuses of
// the inner client.
//
// Threads: a link is shared by the services of its connection and holds no
// state of its own besides the connection. A stream belongs to one service:
// attempt() and finish() come from the service's task; stop() from any
// thread at any time, never blocking. The frame and step events run on the
// service's task, the data and status events on an io thread; the stream
// holds none of its locks while it calls them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "servicekit/ServiceSocket.h"
#include "sl_event.h"

class DevConnection;

namespace Json {
class Value;
}

namespace wj {
namespace link {

// Request-reply exchanges (link/LinkExchange.h, link/AsyncExchange.h).
struct exchange_request;
struct exchange_outcome;
struct async_request;
class AsyncExchange;

// What an attempt of a media stream reports, in this order: the message
// path opening, refused or open_failed, or opened ... ended; the inner path
// key_failed, or start_failed, or ended once its client has run. The
// inner path's polls report opened once the HTTP client runs and ended once
// the polling is over (nothing when a stop came before the client ran).
enum class stream_step {
    opening,       // message path: the open request is about to go out
    refused,       // message path: the device answered the open request, not with 0 (status given)
    open_failed,   // message path: no stream in this attempt
    opened,        // message path: the device accepted; frames follow
    key_failed,    // inner path: the stream key could not be fetched
    start_failed,  // inner path: the stream client could not start
    ended,         // the stream of this attempt has ended (after opened, or after an inner client ran)
};

// The stream clients of the inner path.
enum class stream_kind : uint8_t {
    preview,
    talk_to_device,
    talk_to_channel,
    playback,
    // The download clients, which store the stream's frames into the file
    // named by their start text themselves.
    download_by_file,
    download_by_time,
    // No stream client but the HTTP client of the login, polling an
    // HTTP-API target (stream_open::poll_target) until a poll fails.
    api_poll,
};

// How the inner client of an attempt ended its data by itself (its own
// statuses "file net end", "record no data", "download store fail"); none
// when the session ended otherwise ("network closed", a stop, the login).
enum class stream_end : uint8_t { none, data_end, no_data, store_failed };

// What an attempt's step tells besides itself.
struct step_info {
    uint16_t status = 0;      // refused: the device's answer
    bool whole = false;       // opened: frames come whole, one per envelope (else in packets)
    bool last_part = false;   // opened: the open reply's last-part mark (two-way talk encrypts its frames by it)
    // opened: the message socket's descriptor (for log lines).
    int socket = -1;
    // ended, message path: a receive failed (why tells how), rather than
    // the stream being ended by the service, a stop or the login's end.
    bool broken = false;
    recv_fail why = recv_fail::none;
    // ended, inner path: how the client ended its data.
    stream_end end = stream_end::none;
    // ended: the path's rule for a service that tries again: the next
    // attempt waits a back-off first (the message path after every stream,
    // the inner path's polls after a failed poll).
    bool back_off = false;
};

// How a frame of the message path came.
struct frame_info {
    bool whole = false;      // in an envelope of its own
    bool encrypted = false;  // that envelope was encrypted
};

struct stream_events {
    // Message path, the service's task: one whole frame (40-byte head and
    // data), writable in place; with look-ahead delivery, the head of the
    // following frame when that frame's first packet opened it (else null).
    std::function<void(uint8_t* frame, uint32_t length, const uint8_t* look_ahead, const frame_info& info)> frame;
    // Message path, the service's task: a heartbeat of the device (packet
    // type or enveloped command 6); may be empty.
    std::function<void()> heartbeat;
    // Message path: bytes received (whole envelopes' frames or packets with
    // their heads).
    std::function<void(uint64_t bytes)> received;
    // Message path, the service's task: the type of every message received
    // (packet type or enveloped command), before its frame; false ends the
    // stream. When set, only messages of type 0 deliver frames.
    std::function<bool(uint16_t type)> message;
    // Message path, the service's task: a receive time-out; true keeps the
    // stream. Unset, a time-out ends the stream as any other failed receive.
    std::function<bool()> timed_out;
    // Inner path, an io thread: the client's bytes; the answer is its flow
    // control.
    std::function<bool(const char* data, int length)> data;
    // Inner path, an io thread: a JSON status text of the client (a JSON
    // object), after the link has applied the staleness rule.
    std::function<void(const char* text, const Json::Value& status)> status;
    // The service's task: the steps of an attempt.
    std::function<void(stream_step step, const step_info& info)> step;

    // Inner path, polls (stream_kind::api_poll), the service's task: the
    // body of one poll answered with status 200; false ends the polling as
    // a failed one.
    std::function<bool(const std::string& answer)> answer;
    // Message path, the service's task: the device's end-of-file message
    // (packet type or enveloped command 3); a frame under assembly is
    // dropped. Unset, such a message is no different from any other.
    std::function<void()> end_of_file;
};

// How a service's stream is opened on either path.
struct stream_open {
    const char* name = "";  // the service's socket and log name ("preview", "talk")
    const void* owner = nullptr;  // the service, for log lines
    unsigned channel = 0;
    // Message path: the open request (main command; the body for the
    // login's session value), the socket's timing, datagram or TCP, the
    // request's log tag.
    uint16_t command = 0;
    std::function<std::vector<uint8_t>(uint32_t session_value)> body;
    std::function<service::connect_timing()> timing;
    // Message path: the send and receive time-outs once the stream is open
    // (null: those of timing stay).
    const std::atomic<unsigned>* stream_send_ms = nullptr;
    const std::atomic<unsigned>* stream_recv_ms = nullptr;
    bool datagram = false;
    std::string tag;
    // Message path: in packet mode a completed frame waits for the next
    // frame's first packet and is delivered with its head as look-ahead.
    bool look_ahead = false;
    // Inner path: which client; the service's own members of the start
    // (start true) or update text, added to the session members; the text's
    // layout; the wait between looks at the client's end.
    stream_kind kind = stream_kind::preview;
    std::function<void(Json::Value& text, bool start)> inner_members;
    bool compact = false;
    const std::atomic<unsigned>* inner_wait_ms = nullptr;
    // Inner path: the start text from the session members (unset: the
    // members with inner_members, laid out by compact); the playback
    // client's two leading control frame bytes, asked for at its start.
    std::function<std::string(Json::Value members)> inner_start_text;
    std::function<void(unsigned char leading[2])> inner_leading;

    // Message path, whole frames: the frame of every envelope is delivered,
    // whatever its inner command (else only those of command 0).
    bool every_envelope = false;
    // Inner path, polls (stream_kind::api_poll): the HTTP-API target posted
    // again and again with an empty body, also the request's log tag.
    std::string poll_target;
    // Message path: the open request head's second byte, asked for at each
    // attempt (unset: 0).
    std::function<uint8_t()> head_second;
    // Message path: whole frames whose length is not what their head says
    // are dropped; packets are assembled with the frame check (off: the
    // assembled blocks are delivered as they are, as pictures are).
    bool whole_frame_check = false;
    bool assemble_check = true;
    // The stream speaks the message protocol whatever the login's (a
    // service of the private protocol only).
    bool message_only = false;
    // Inner path: the attempt returns as soon as the client's session ends
    // (else at the next look, after inner_wait_ms); the login is looked at
    // every inner_wait_ms either way.
    bool inner_wake_at_end = false;
};

class MediaStream {
public:
    virtual ~MediaStream() = default;
    // Before a run of attempts (a new subscriber of a stopped stream):
    // clears an earlier stop.
    virtual void prepare() = 0;
    // One attempt on the service's task; returns once the stream of this
    // attempt has ended, the service's stop event is set or the login is
    // gone.
    virtual void attempt() = 0;
    // Any thread, never blocking: ends a blocked open, receive or key fetch.
    virtual void stop() = 0;
    // Another thread of the service while an attempt runs (two-way talk's
    // send task): one frame (40-byte head and data, length bytes) to the
    // device, whole in an envelope (encrypted on request) or in packets as
    // the stream came; on the inner path handed to the client. False when
    // the stream can take no more.
    virtual bool send_frame(const uint8_t* frame, uint32_t length, bool encrypt) = 0;
    // Message path: a heartbeat (command 6) as the stream came; the inner
    // path sends none (true).
    virtual bool send_heartbeat() = 0;
    // Another thread of the service while an attempt runs: one message of
    // the message path (main and sub command, body) on the open stream;
    // false when it could not be written or on the inner path.
    virtual bool send_message(uint16_t main, uint16_t sub, const std::vector<uint8_t>& body) = 0;
    // Any thread: the inner playback client is asked for more once its
    // frames have begun to arrive; the message path does nothing here (its
    // request is a message of the service's own).
    virtual void request_more() = 0;
    // The service's task, when no attempt follows: ends a running inner
    // client (waits for its io thread; never call it from the client's
    // callbacks).
    virtual void finish() = 0;
    // The service's task, from an event of a running attempt (a frame, the
    // end of a file, a step): the attempt's stream ends once the event has
    // returned (the message path reads no more; the inner path stops
    // waiting for the client, which goes on until finish).
    virtual void end_attempt() { stop(); }
    // As finish(), and whether what the ended client stored is whole (a
    // download client's file written, flushed and closed without error);
    // true when no client ran or the client stores nothing.
    virtual bool finish_whole()
    {
        finish();
        return true;
    }
};

class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    // True for the private message protocol.
    virtual bool message_path() const = 0;
    // A media stream of a service; stop_event is the service's stop event
    // (each wait of the stream ends when it is set).
    virtual std::unique_ptr<MediaStream> media_stream(const stream_open& open, const stream_events& events,
                                                      sl_event* stop_event) = 0;

    // Request-reply exchanges (link/LinkExchange.h, link/AsyncExchange.h).
    // One exchange on the caller's thread: the request's result is decoded
    // by the request's own decoder of this path.
    virtual exchange_outcome exchange(const exchange_request& request) = 0;
    // An asynchronous exchange, answered to the service's callbacks until
    // stopped (AsyncExchange::stop); null when it could not start.
    virtual std::unique_ptr<AsyncExchange> start_async(const async_request& request) = 0;
};

// The link of a connection whose protocol is (message) or is not "media".
std::shared_ptr<DeviceLink> make_device_link(DevConnection& connection, bool message);

}  // namespace link
}  // namespace wj
