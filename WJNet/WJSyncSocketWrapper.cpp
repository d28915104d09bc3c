/*
 * Carries private-protocol messages and media frames over one blocking socket, over TCP or UDP.
 * SendMsg builds each message in m_send with kFrontRoom bytes free in front, so an envelope head
 * and a debug preamble can be laid down directly before it without copying. RecvMsg reads a TCP
 * stream or a UDP datagram, undoes scrambling, and in modes 2 and 4 opens the envelope.
 * SendAndRecvMsg runs the SRP exchange through srp_exchange and switches m_mode and m_srp only
 * after the device's proof matched. Media frames go either as packets (SendFrame, RecvPack) or as
 * one envelope each (SendFrameV1, RecvFrameV1). SendMsg and SendFrameV1 each advance the shared
 * m_counter.
 */
#include "WJSyncSocketWrapper.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "DevConnection.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "HttpAPI/Net/src/message/MsgScrambler.h"
#include "HttpAPI/Net/src/message/probe_message.h"
#include "HttpAPI/Net/src/message/srp_message.h"

using namespace wjmsg;

namespace {

// Callers may pass a null reason pointer; the reason is written only when one is given.
void set_fail(recv_fail* why, recv_fail value)
{
    if (why)
        *why = value;
}

}  // namespace

// m_srp starts with an empty client, so the key and envelope calls always have an object even
// before any exchange.
WJSyncSocketWrapper::WJSyncSocketWrapper(DevConnection* device, const char* name)
    : m_device(device), m_srp(std::make_unique<wj_srp6_client>())
{
    set_name(name);
}

WJSyncSocketWrapper::~WJSyncSocketWrapper() = default;

bool WJSyncSocketWrapper::send_bytes(const uint8_t* data, std::size_t length, std::size_t chunk_size,
                                     unsigned chunk_delay_ms)
{
    // TCP sockets use Send, the others SendTo.
    auto one = [this](const uint8_t* p, std::size_t n) { return m_tcp ? Send(p, n) : SendTo(p, n); };
    // Chunking needs both values set; if either is zero, the bytes go out in one send. Example:
    // 2500 bytes in chunks of 1000 go out as 1000, pause, 1000, pause, 500. A failed chunk returns
    // false with the earlier chunks already sent.
    if (chunk_size == 0 || chunk_delay_ms == 0)
        return one(data, length);
    // Every chunk but the last is followed by the caller's pause.
    while (length > chunk_size) {
        if (!one(data, chunk_size))
            return false;
        data += chunk_size;
        length -= chunk_size;
        std::this_thread::sleep_for(std::chrono::milliseconds(chunk_delay_ms));
    }
    return one(data, length);
}

bool WJSyncSocketWrapper::SendMsg(MsgHeadWrap head, const void* data, bool add_trailer, std::size_t chunk_size,
                                  unsigned chunk_delay_ms, bool send_debug, const char* debug_text)
{
    // Only the body length is checked against kMaxBody; a closed socket fails before any state
    // changes.
    if (m_fd < 0 || head.length > kMaxBody)
        return false;
    const bool first = m_nothing_sent;
    // The first message of a connection picks the mode from its own flag bits: any of the two low
    // bits set gives 1 (scrambled), none gives 0. Later messages keep whatever mode is current.
    if (first)
        m_mode = (head.flags & 3) ? 1 : 0;
    const bool env2 = m_mode == 2, env4 = m_mode == 4;
    // Enveloped messages carry no scramble bits; the envelope is their protection.
    if (env2 || env4)
        head.flags = static_cast<uint8_t>(head.flags & ~3u);
    // The counter goes up before sealing, so each envelope gets a new value.
    ++m_counter;

    const std::size_t ext = head.extension_length();
    const std::size_t body = head.length;
    // The capability trailer rides only on the first message, and head.length grows to cover it
    // before the head is stored.
    const bool trailer = first && add_trailer;
    const std::size_t body_total = body + (trailer ? kTrailerLength : 0);
    const std::size_t inner = kHeadLength + ext + body_total;
    const std::size_t block = env2 ? kMode2Block : env4 ? kMode4Block : 0;
    // Layout: front room, then the envelope block (none in modes 0 and 1), then head, extension
    // and body, plus the GCM overhead in mode 4. The buffer is zero-filled, so unused room reads
    // as zeros.
    m_send.assign(kFrontRoom + block + inner + (env4 ? kGcmOverhead : 0), 0);
    uint8_t* const front = m_send.data() + kFrontRoom;
    uint8_t* const msg = front + block;
    if (trailer)
        head.length = static_cast<uint32_t>(body_total);
    // A scrambled message says so in its flags, so that the device can
    // undo it whatever the caller's head carried.
    if (m_mode == 1)
        head.flags = static_cast<uint8_t>((head.flags & ~3u) | kFlagScrambled);
    head.store(msg);
    if (data && ext + body)
        std::memcpy(msg + kHeadLength, data, ext + body);
    if (trailer)
        put_capability_trailer(msg + kHeadLength + ext + body);

    uint8_t* start = msg;
    if (env2 || env4) {
        // The envelope's head is placed kHeadLength bytes before the block, inside the front room,
        // so sealing works in place over the inner message.
        start = front - kHeadLength;
        if (!seal_envelope(static_cast<uint32_t>(m_mode), *m_srp, start, inner, m_counter))
            return false;
    } else if (m_mode == 1) {
        scramble_message(msg, ext, body_total);
    }
    const uint8_t* end = m_send.data() + m_send.size();
    // The preamble goes only before the first message, with a non-empty text, and only when it
    // fits the room still free before start. Example: in mode 0 start sits kFrontRoom (80) bytes
    // in, and a 10-character text needs kPreambleHead + 11 of them. A text that is too long is
    // silently left out.
    if (send_debug && first && debug_text && *debug_text) {
        const std::size_t n = std::strlen(debug_text);
        if (n <= kMaxDebugText && static_cast<std::size_t>(start - m_send.data()) >= kPreambleHead + n + 1) {
            start -= kPreambleHead + n + 1;
            put_debug_preamble(start, debug_text, n);
        }
    }
    return send_bytes(start, static_cast<std::size_t>(end - start), chunk_size, chunk_delay_ms);
}

bool WJSyncSocketWrapper::recv_tcp_message(MsgBuf& buf, recv_fail* why)
{
    // The extension length is the first byte with its two low bits cleared, a multiple of 4 up to
    // 252; those two bits are the scramble flag. Example: first byte 0x0D gives 12 extension bytes
    // and flag bits 1.
    uint8_t raw[kHeadLength + kMaxExtension];
    if (!Recv(raw, kHeadLength, why))
        return false;
    const std::size_t ext = raw[0] & 0xFCu;
    if (!Recv(raw + kHeadLength, ext, why))
        return false;
    const bool scrambled = (raw[0] & 3) == kFlagScrambled;
    uint8_t plain[kHeadLength + kMaxExtension];
    std::memcpy(plain, raw, kHeadLength + ext);
    // The first two head bytes stay as received, so the flag byte read above is not altered; the
    // rest of the head and the extension are unscrambled.
    if (scrambled)
        unscramble(plain + 2, kHeadLength - 2 + ext);
    const MsgHeadWrap head = MsgHeadWrap::load(plain);
    const uint32_t length = head.length;
    // The length is checked before anything is allocated, so an oversized head is refused without
    // reading its body.
    if (length > kMaxBody) {
        std::printf("**************Msgbuf is not big enough, and data is too big(%d), type:%d, sub type:%d, size:%d, "
                    "seq:%d\n",
                    static_cast<int>(length), head.main_cmd, head.sub_cmd, static_cast<int>(head.length),
                    static_cast<int>(head.seq));
        set_fail(why, recv_fail::refused);
        return false;
    }
    // A body that fits goes right after the extension in the body area, keeping extension and body
    // contiguous. A larger one goes to a zeroed heap block owned by the buffer, which is freed
    // again if the read fails.
    uint8_t* dst = buf.body_area + ext;
    if (ext + length > MsgBuf::kBodyArea) {
        buf.external_body = static_cast<uint8_t*>(std::calloc(length, 1));
        if (!buf.external_body) {
            set_fail(why, recv_fail::error);
            return false;
        }
        buf.external_body_size = length;
        dst = buf.external_body;
    }
    if (!Recv(dst, length, why)) {
        buf.free_external();
        return false;
    }
    if (scrambled && length)
        unscramble(dst, length);
    // The head and extension are stored only after the whole body arrived, so a failed read leaves
    // the cleared buffer.
    buf.head = head;
    std::memcpy(buf.body_area, plain + kHeadLength, ext);
    return true;
}

bool WJSyncSocketWrapper::recv_udp_message(MsgBuf& buf, recv_fail* why)
{
    // A datagram longer than the body area cannot be received whole; got returns the size actually
    // read.
    std::vector<uint8_t> dgram(MsgBuf::kBodyArea);
    std::size_t got = dgram.size();
    if (!RecvFrom(dgram.data(), got, why))
        return false;
    if (got < kHeadLength) {
        set_fail(why, recv_fail::refused);
        return false;
    }
    const std::size_t ext = dgram[0] & 0xFCu;
    const bool scrambled = (dgram[0] & 3) == kFlagScrambled;
    if (got < kHeadLength + ext) {
        set_fail(why, recv_fail::refused);
        return false;
    }
    if (scrambled)
        unscramble(dgram.data() + 2, kHeadLength - 2 + ext);
    const MsgHeadWrap head = MsgHeadWrap::load(dgram.data());
    // Bytes beyond head.length are tolerated, but a body claiming more than arrived is refused.
    // Because got is at most kBodyArea, the copy below always fits the body area, so UDP never
    // uses an external body.
    if (head.length > got - kHeadLength - ext) {
        set_fail(why, recv_fail::refused);
        return false;
    }
    if (scrambled && head.length)
        unscramble(dgram.data() + kHeadLength + ext, head.length);
    buf.head = head;
    std::memcpy(buf.body_area, dgram.data() + kHeadLength, ext + head.length);
    return true;
}

bool WJSyncSocketWrapper::unwrap(MsgBuf& buf, bool* last_part, recv_fail* why)
{
    uint8_t head_ext[kHeadLength + kMaxExtension];
    const std::size_t ext = buf.head.extension_length();
    // The outer head and extension are rebuilt as stored bytes because open_envelope takes them in
    // that form alongside the body.
    buf.head.store(head_ext);
    std::memcpy(head_ext + kHeadLength, buf.body_area, ext);
    uint8_t* body = buf.body();
    const std::size_t length = buf.head.length;
    std::size_t offset = 0, inner_length = 0;
    static const envelope_texts texts = {"======srp receive device msghead error", false};
    if (!open_envelope(static_cast<uint32_t>(m_mode), *m_srp, head_ext, kHeadLength + ext, body, length, offset,
                       inner_length, last_part, texts)) {
        set_fail(why, recv_fail::refused);
        return false;
    }
    // The inner message replaces the outer one: its extension to the body
    // area, its body behind it or into the external body.
    const uint8_t* inner = body + offset;
    const MsgHeadWrap ih = MsgHeadWrap::load(inner);
    const std::size_t iext = ih.extension_length();
    // memmove, since the inner message lies inside the same buffer it is moved over. The inner
    // extension always goes to the body area; the inner body follows it, or stays in the external
    // block when the outer body was there.
    if (buf.external_body) {
        std::memmove(buf.body_area, inner + kHeadLength, iext);
        std::memmove(buf.external_body, inner + kHeadLength + iext, ih.length);
    } else {
        std::memmove(buf.body_area, inner + kHeadLength, iext + ih.length);
    }
    buf.head = ih;
    return true;
}

bool WJSyncSocketWrapper::RecvMsg(MsgBuf& buf, bool* last_part, recv_fail* why)
{
    // Reason and last-part flag are reset first, so callers see none and false on every path that
    // does not set them.
    set_fail(why, recv_fail::none);
    if (last_part)
        *last_part = false;
    buf.clear();
    if (m_fd < 0) {
        set_fail(why, recv_fail::error);
        return false;
    }
    if (!(m_tcp ? recv_tcp_message(buf, why) : recv_udp_message(buf, why)))
        return false;
    // Envelope commands are opened only in modes 2 and 4; in modes 0 and 1 they are returned as
    // received.
    if (buf.head.main_cmd != kCmdEnvelope || (m_mode != 2 && m_mode != 4))
        return true;
    if (!unwrap(buf, last_part, why)) {
        buf.free_external();
        return false;
    }
    return true;
}

void WJSyncSocketWrapper::mode_from_reply(const MsgBuf& reply, bool first_reply)
{
    // Only the first reply of a connection sets the mode, from its own flag bits, overriding what
    // the first send chose.
    if (first_reply)
        m_mode = (reply.head.flags & 3) ? 1 : 0;
}

bool WJSyncSocketWrapper::srp_exchange(MsgBuf& reply, bool& ok, recv_fail* why)
{
    ok = false;
    // A fresh client runs the exchange, so its messages still travel under the key in use, and a
    // failed exchange leaves m_srp untouched.
    auto next = std::make_unique<wj_srp6_client>();
    std::vector<uint8_t> body;
    if (!srp_begin(*next, m_device->user(), m_device->password(), body))
        return false;

    // Step 1: A and the identity.
    MsgHeadWrap h1{MsgHeadWrap::zero_t{}};
    h1.main_cmd = kCmdSrp;
    h1.sub_cmd = kSubSrpStart;
    h1.length = static_cast<uint32_t>(body.size());
    if (!SendMsg(h1, body.data()) || !RecvMsg(reply, nullptr, why))
        return false;
    // Any non-zero device status ends the exchange as handled: ok is true, and the reply keeps the
    // status for the caller.
    if (reply.head.status != 0) {
        ok = true;
        return true;
    }
    // Step 2: B and the salt, each checked against the reply's body.
    const srp_step answered = srp_answer_challenge(*next, reply.body(), reply.head.length, body);
    // The reply's external body is released once the challenge has been read from it; the same
    // happens after the proof below.
    reply.free_external();
    if (answered == srp_step::malformed) {
        set_fail(why, recv_fail::refused);
        return false;
    }
    if (answered != srp_step::ok)
        return false;

    // Step 3: the client's proof.
    MsgHeadWrap h3{MsgHeadWrap::zero_t{}};
    h3.main_cmd = kCmdSrp;
    h3.sub_cmd = kSubSrpProof;
    h3.length = static_cast<uint32_t>(body.size());
    if (!SendMsg(h3, body.data()) || !RecvMsg(reply, nullptr, why))
        return false;
    if (reply.head.status != 0) {
        ok = true;
        return true;
    }
    // Step 4: the device's proof.
    const bool proven = srp_check_proof(*next, reply.body(), reply.head.length);
    reply.free_external();
    if (!proven) {
        // A proof that does not match is reported to the caller as status 10002, with ok left
        // false.
        reply.head.status = kStatusNotAuthorised;
        return false;
    }
    m_srp = std::move(next);
    ok = true;
    return false;  // not ended by the device: go on with the request
}

bool WJSyncSocketWrapper::SendAndRecvMsg(const MsgHeadWrap& head, const void* data, MsgBuf& reply, bool secure,
                                         bool send_debug, const char* debug_text, bool* last_part, recv_fail* why)
{
    set_fail(why, recv_fail::none);
    const bool first_reply = m_nothing_received;
    // The plain path sends the request unchanged and lets the first reply set the mode.
    auto plain_path = [&]() {
        if (!SendMsg(head, data, false, 0, 0, send_debug, debug_text))
            return false;
        const bool ok = RecvMsg(reply, last_part, why);
        if (ok)
            mode_from_reply(reply, first_reply);
        return ok;
    };
    if (!secure || !m_device)
        return plain_path();

    int demanded = 0;
    if (wjprobe::is_login_command(head.main_cmd)) {
        // The first try carries no credentials: a device that demands the
        // exchange must not see them before it.
        const std::size_t ext = head.extension_length();
        std::vector<uint8_t> blanked(ext + head.length);
        if (data && !blanked.empty())
            std::memcpy(blanked.data(), data, blanked.size());
        // The zeroed span starts after the extension. It is 512 body bytes for sub-command 621 and
        // 72 for the others, never more than the body; a 40-byte body is zeroed whole.
        const std::size_t credentials = std::min<std::size_t>(head.sub_cmd == 621 ? 512 : 72, head.length);
        std::memset(blanked.data() + ext, 0, credentials);
        // This probe also carries the capability trailer, which goes out only if it is the
        // connection's first message.
        if (!SendMsg(head, blanked.data(), true, 0, 0, send_debug, debug_text) || !RecvMsg(reply, last_part, why))
            return false;
        if (reply.head.status != kStatusSrpDemanded) {
            mode_from_reply(reply, first_reply);
            return true;
        }
        // After a demand, the exchange's own messages go in mode 0.
        m_mode = 0;
        // The demanded mode is the body's second 32-bit word. A body shorter than 8 bytes gives 0
        // and is refused below.
        demanded = reply.head.length >= 8 ? static_cast<int>(get_u32(reply.body() + 4)) : 0;
        reply.free_external();
        // Only the enveloped modes are worth an exchange; anything else
        // would send the credentials unprotected.
        if (demanded != 2 && demanded != 4) {
            set_fail(why, recv_fail::refused);
            return false;
        }
    } else {
        // Other commands never probe. The device object's request type alone decides, and the
        // exchange runs in whatever mode is current.
        const uint32_t type = m_device->digest_request_type();
        if (type != 2 && type != 4)
            return plain_path();
        demanded = static_cast<int>(type);
    }

    bool result = false;
    bool ok = false;
    const bool ended = srp_exchange(reply, ok, why);
    if (ended) {
        result = ok;
    } else if (ok) {
        m_mode = demanded;
        m_srp->set_key_mode(demanded);
        result = SendMsg(head, data) && RecvMsg(reply, last_part, why);
    }
    // The mapping applies to whatever reply ends up here, from the exchange or from the resent
    // request.
    if (reply.head.status == 11)
        reply.head.status = kStatusSrpRefused11;
    else if (reply.head.status == 12)
        reply.head.status = kStatusSrpRefused12;
    return result;
}

bool WJSyncSocketWrapper::SendFrame(const uint8_t* frame)
{
    if (!frame || m_fd < 0)
        return false;
    // The frame head and payload are cut into pieces of kPackPiece bytes. Each packet carries the
    // frame number, the piece count, its index and its size, and the last piece holds the
    // remainder. A failed send stops mid-frame with the earlier packets already out.
    const std::size_t total = kFrameHeadLength + frame_payload_size(frame);
    const std::size_t count = pack_count(total);
    if (count == 0)
        return false;
    uint8_t packet[kPackHeadLength + kPackPiece];
    MediaPackHead h;
    h.type = 0;
    h.count = static_cast<uint16_t>(count);
    h.frame_no = frame_number(frame);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = std::min(kPackPiece, total - i * kPackPiece);
        h.index = static_cast<uint16_t>(i);
        h.size = static_cast<uint16_t>(size);
        h.store(packet);
        std::memcpy(packet + kPackHeadLength, frame + i * kPackPiece, size);
        if (!(m_tcp ? Send(packet, kPackHeadLength + size) : SendTo(packet, kPackHeadLength + size)))
            return false;
    }
    return true;
}

bool WJSyncSocketWrapper::RecvPack(PackBuf& buf, recv_fail* why)
{
    set_fail(why, recv_fail::none);
    uint8_t* raw = buf.raw;
    if (m_tcp) {
        if (!Recv(raw, kPackHeadLength, why))
            return false;
        const std::size_t ext = raw[0] & 0xFCu;
        if (!Recv(raw + kPackHeadLength, ext, why))
            return false;
        // On TCP the payload size is the 16-bit value at bytes 10 and 11 of the packet head,
        // capped at kMaxPackPayload before it is read into the buffer.
        const std::size_t size = get_u16(raw + 10);
        if (size > kMaxPackPayload) {
            set_fail(why, recv_fail::refused);
            return false;
        }
        if (!Recv(raw + kPackHeadLength + ext, size, why))
            return false;
    } else {
        std::size_t got = sizeof(buf.raw);
        if (!RecvFrom(raw, got, why))
            return false;
        // A UDP datagram must be exactly head, extension and payload; a short or padded one is
        // refused.
        if (got < kPackHeadLength ||
            got != kPackHeadLength + (raw[0] & 0xFCu) + static_cast<std::size_t>(get_u16(raw + 10))) {
            set_fail(why, recv_fail::refused);
            return false;
        }
    }
    const MediaPackHead h = buf.head();
    if (!pack_valid(h)) {
        std::printf("***Invalid pack PackType:%d, PackNum:%d, PackNo:%d, PackSize:%d***\n", h.type, h.count, h.index,
                    h.size);
        set_fail(why, recv_fail::refused);
        return false;
    }
    return true;
}

bool WJSyncSocketWrapper::SendFrameV1(const uint8_t* frame, bool encrypt)
{
    if (!frame || m_fd < 0)
        return false;
    const std::size_t total = kFrameHeadLength + frame_payload_size(frame);
    if (total > kMaxBody)
        return false;
    ++m_counter;
    // The key is fetched only when encrypting; otherwise seal_frame gets an empty key.
    string_piece key;
    if (encrypt)
        m_srp->get_key(key);
    std::vector<uint8_t> env(frame_envelope_length(total, encrypt));
    if (!seal_frame(env.data(), frame, total, m_counter, static_cast<uint32_t>(m_mode), encrypt,
                    reinterpret_cast<const uint8_t*>(key.data), static_cast<std::size_t>(key.length)))
        return false;
    return m_tcp ? Send(env.data(), env.size()) : SendTo(env.data(), env.size());
}

bool WJSyncSocketWrapper::RecvFrameV1(FrameBuf& buf, MsgHeadWrap* inner_head, uint32_t& encrypted_length,
                                      recv_fail* why)
{
    set_fail(why, recv_fail::none);
    encrypted_length = 0;
    // The frame offset and encrypted length are reset first, so a failed call leaves them at zero.
    // The outer head is read as received, with no unscrambling.
    buf.frame_offset = 0;
    uint8_t raw[kHeadLength + kMaxExtension];
    if (!Recv(raw, kHeadLength, why))
        return false;
    const MsgHeadWrap head = MsgHeadWrap::load(raw);
    // Only envelope commands within kMaxBody are accepted, and this is checked before the buffer
    // is reserved.
    if (head.main_cmd != kCmdEnvelope || head.length > kMaxBody) {
        set_fail(why, recv_fail::refused);
        return false;
    }
    if (!Recv(raw + kHeadLength, head.extension_length(), why))
        return false;
    if (!buf.reserve(head.length)) {
        set_fail(why, recv_fail::error);
        return false;
    }
    if (!Recv(buf.data, head.length, why))
        return false;
    string_piece key;
    m_srp->get_key(key);
    std::size_t offset = 0, length = 0;
    uint32_t encrypted = 0;
    uint16_t inner_main = 0;
    const open_result r = open_frame(raw, buf.data, head.length, reinterpret_cast<const uint8_t*>(key.data),
                                     static_cast<std::size_t>(key.length), offset, length, encrypted, inner_main);
    if (r == open_result::decrypt_failed)
        std::printf("======aes256 frame decrypt failed\n");
    if (r != open_result::ok) {
        set_fail(why, recv_fail::refused);
        return false;
    }
    encrypted_length = encrypted;
    // Only the main command of inner_head is written; its other fields keep their values.
    if (inner_head)
        inner_head->main_cmd = inner_main;
    buf.frame_offset = static_cast<uint32_t>(offset);
    buf.frame_length = static_cast<uint32_t>(length);
    return true;
}

bool WJSyncSocketWrapper::SendRaw(const void* first, std::size_t first_length, const void* second,
                                  std::size_t second_length)
{
    if (m_fd < 0)
        return false;
    // Both ranges are joined into one buffer so they leave in a single send. A null range is
    // skipped; with a non-zero length its place stays zero-filled.
    std::vector<uint8_t> out(first_length + second_length);
    if (first && first_length)
        std::memcpy(out.data(), first, first_length);
    if (second && second_length)
        std::memcpy(out.data() + first_length, second, second_length);
    return m_tcp ? Send(out.data(), out.size()) : SendTo(out.data(), out.size());
}
