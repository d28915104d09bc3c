#pragma once
// The blocking socket of one device service on the private protocol:
// messages in the connection's protection mode (0 plain, 1 scrambled,
// 2 and 4 enveloped after an SRP-6 exchange), the SRP exchange before a
// request when the device demands it, and media frames in packets or
// envelopes. Every call blocks the calling thread.
//
// Threads: one socket is used by one thread at a time (its service's
// task). The device object's login fields are read through its own
// accessors, under its mutex. The envelope counter is not atomic; the
// process-wide head and frame counters are.
//
// Mode 2 uses one key and IV for all messages of the socket (see
// MsgEnvelope.h): the devices choose that mode.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "HttpAPI/Net/src/message/MsgHeadWrap.h"
#include "SyncSocket.h"
#include "srp6/wj_srp6_client.h"

class DevConnection;

class WJSyncSocketWrapper : public SyncSocket {
public:
    // Room kept in front of a message for the envelope head and the debug
    // preamble.
    static constexpr std::size_t kFrontRoom = 80;
    // Longest debug text that fits that room beside the envelope head.
    static constexpr std::size_t kMaxDebugText = 67;
    // Status codes set on a reply.
    enum : uint16_t {
        kStatusSrpDemanded = 10000,
        kStatusNotAuthorised = 10002,
        kStatusSrpRefused11 = 10004,
        kStatusSrpRefused12 = 10005,
    };

    WJSyncSocketWrapper(DevConnection* device, const char* name);
    ~WJSyncSocketWrapper() override;

    // One message: head, then data = extension (as the head's flags say)
    // and body (head.length bytes). With add_trailer the capability trailer
    // follows the body of the first message of a connection; with chunk
    // size and delay both set, the bytes go out in chunks with a pause
    // after each but the last; a debug preamble of a text of at most 67
    // characters precedes the first message when asked for.
    bool SendMsg(MsgHeadWrap head, const void* data, bool add_trailer = false, std::size_t chunk_size = 0,
                 unsigned chunk_delay_ms = 0, bool send_debug = false, const char* debug_text = nullptr);
    // One message with its protection undone. last_part (may be null)
    // receives the envelope's last-part flag; why (may be null) tells a
    // time-out from a closed connection or a refused message.
    bool RecvMsg(MsgBuf& buf, bool* last_part = nullptr, recv_fail* why = nullptr);
    // Request and reply, with the SRP exchange when the device demands it
    // (secure counts only with a device object). After an exchange the
    // reply statuses 11 and 12 become 10004 and 10005; a failed proof
    // leaves 10002 and returns false.
    bool SendAndRecvMsg(const MsgHeadWrap& head, const void* data, MsgBuf& reply, bool secure, bool send_debug = false,
                        const char* debug_text = nullptr, bool* last_part = nullptr, recv_fail* why = nullptr);
    // A frame (40-byte head and payload) in media packets of 1400 bytes.
    bool SendFrame(const uint8_t* frame);
    // One media packet.
    bool RecvPack(PackBuf& buf, recv_fail* why = nullptr);
    // A frame in one media frame envelope, encrypted on request.
    bool SendFrameV1(const uint8_t* frame, bool encrypt);
    // One media frame envelope. inner_head (may be null) receives the inner
    // head's main command; encrypted_length the block's encrypted length.
    bool RecvFrameV1(FrameBuf& buf, MsgHeadWrap* inner_head, uint32_t& encrypted_length, recv_fail* why = nullptr);
    // Both ranges back to back in one send, no framing.
    bool SendRaw(const void* first, std::size_t first_length, const void* second, std::size_t second_length);

    int protection_mode() const { return m_mode; }
    uint32_t counter() const { return m_counter; }

private:
    bool send_bytes(const uint8_t* data, std::size_t length, std::size_t chunk_size, unsigned chunk_delay_ms);
    bool recv_tcp_message(MsgBuf& buf, recv_fail* why);
    bool recv_udp_message(MsgBuf& buf, recv_fail* why);
    bool unwrap(MsgBuf& buf, bool* last_part, recv_fail* why);
    // The SRP exchange. True when a device status ended it (ok: true, the
    // reply is the caller's); false otherwise, with ok set when the proofs
    // matched and the request may follow.
    bool srp_exchange(MsgBuf& reply, bool& ok, recv_fail* why);
    void mode_from_reply(const MsgBuf& reply, bool first_reply);

    uint32_t m_counter = 0;
    DevConnection* m_device;
    int m_mode = 1;
    // The key material in use; an exchange runs on a fresh client and
    // replaces it only once the device's proof matched, so that the
    // exchange's own messages still travel under the key in use.
    std::unique_ptr<wj_srp6_client> m_srp;
    std::vector<uint8_t> m_send;  // the send buffer, kFrontRoom bytes of room in front
};
