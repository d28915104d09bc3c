// Makes the seeds of the targets of device answers: the stream messages,
// search replies and scrambled messages the fake devices write (tests/WJNet/
// fake, which shares no code with the library), and the answers the tests
// script for the fakes to give. The bytes are laid out as each target's
// head comment says (most begin with the byte that picks the reader).
// Usage: wj_make_net_seeds OUTDIR
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FakeBinaryDevice.h"
#include "FakeBytes.h"
#include "FakeMediaStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_out;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void append(Bytes& out, const std::string& more) { out.insert(out.end(), more.begin(), more.end()); }
void append16(Bytes& out, std::size_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void append32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool write_seed(const std::string& dir, const std::string& name, const Bytes& bytes)
{
    const std::string folder = g_out + "/" + dir;
    ::mkdir(folder.c_str(), 0755);
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}
// A seed of a target whose first byte picks its reader.
bool write(const std::string& dir, const std::string& name, uint8_t pick, const Bytes& bytes)
{
    Bytes seed{pick};
    append(seed, bytes);
    return write_seed(dir, name, seed);
}
bool write(const std::string& dir, const std::string& name, uint8_t pick, const std::string& text)
{
    return write(dir, name, pick, Bytes(text.begin(), text.end()));
}

Json::Value object(const char* json)
{
    Json::Value v;
    Json::Reader().parse(json, v);
    return v;
}

// The media stream protocol: the fake device's handshake answer, open
// answer and a frame, in a "v1" session and under the targets' key.
bool stream_seeds()
{
    Bytes key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(i);
    bool ok = true;
    for (const bool v1 : {true, false}) {
        const wjfake::FakeStreamConn device(-1, key, v1);
        Bytes run;
        append(run, device.pack(object(R"({"msg_type":1})"), object(R"({"check_id":"chk-1","session_id":"sid-1"})")));
        append(run, device.pack(object(R"({"msg_type":2})"), object(R"({"result":200})")));
        Bytes frames = run;
        const Bytes frame = wjfake::make_frame('I', 1, 40000, 64);
        append(frames, device.pack(object(R"({"msg_type":8})"), object(R"({"result":200})"), frame, v1 ? 0 : 16));
        append(frames, device.pack(object(R"({"msg_type":8})"), object(R"({"result":200})"),
                                   wjfake::make_frame('A', 2, 80000, 20)));
        const std::string name = v1 ? "v1" : "keyed";
        ok = write("stream", name + "_open", v1 ? 1 : 0, run) && ok;
        ok = write("stream", name + "_frames", v1 ? 1 : 0, frames) && ok;
    }
    // Texts the target packs itself: head, body, frame, protected bytes.
    const std::string head = R"({"msg_type":8})";
    const std::string body = R"({"result":200,"encrypt_length":44})";
    const Bytes frame = wjfake::make_frame('P', 3, 120000, 32);
    Bytes packed;
    append16(packed, head.size());
    append(packed, head);
    append16(packed, body.size());
    append(packed, body);
    append16(packed, frame.size());
    append(packed, frame);
    packed.push_back(16);
    return write("stream", "packed_frame", 2, packed) && ok;
}

// Flag bits 0-1 of a scrambled message.
constexpr uint8_t kScrambled = 2;

// A private-protocol message as the fake binary device writes it: head,
// extension, body, scrambled when asked.
Bytes message(uint8_t flags, uint16_t status, uint16_t main, uint32_t seq, const Bytes& ext, const Bytes& body)
{
    Bytes m(16 + ext.size() + body.size(), 0);
    m[0] = static_cast<uint8_t>(ext.size() | flags);
    wjfake::put16(&m[2], status);
    wjfake::put16(&m[4], main);
    wjfake::put32(&m[8], static_cast<uint32_t>(body.size()));
    wjfake::put32(&m[12], seq);
    if (!ext.empty())
        std::memcpy(&m[16], ext.data(), ext.size());
    if (!body.empty())
        std::memcpy(&m[16 + ext.size()], body.data(), body.size());
    if ((flags & 3) == kScrambled) {
        wjfake::fake_scramble(&m[2], 14 + ext.size());
        if (!body.empty())
            wjfake::fake_scramble(&m[16 + ext.size()], body.size());
    }
    return m;
}

// A media packet: flags, type, count, frame number, index, size, payload.
Bytes packet(uint16_t count, uint32_t frame_no, uint16_t index, const Bytes& payload)
{
    Bytes p(12, 0);
    wjfake::put16(&p[2], count);
    wjfake::put32(&p[4], frame_no);
    wjfake::put16(&p[8], index);
    wjfake::put16(&p[10], static_cast<uint16_t>(payload.size()));
    append(p, payload);
    return p;
}

// The message socket: messages, packets, frame envelopes and datagrams.
bool socket_seeds()
{
    bool ok = true;
    const Bytes login = wjfake::fake_login_body(7);
    Bytes run;
    append(run, message(0, 0, 501, 1, {}, login));
    append(run, message(kScrambled, 0, 501, 2, Bytes(4, 9), login));
    append(run, message(kScrambled, 11, 32, 3, {}, {}));
    ok = write("socket", "messages", 0, run) && ok;

    const Bytes frame = wjfake::make_frame('I', 5, 40000, 100);
    Bytes packs;
    append(packs, packet(2, 5, 0, Bytes(frame.begin(), frame.begin() + 70)));
    append(packs, packet(2, 5, 1, Bytes(frame.begin() + 70, frame.end())));
    ok = write("socket", "packs", 1, packs) && ok;

    // A plain frame envelope: outer head (main 10003), the 272-byte block
    // ("TEDDV1", no encryption), the inner head, the frame.
    Bytes inner(16, 0);
    wjfake::put32(&inner[8], static_cast<uint32_t>(frame.size()));
    wjfake::put32(&inner[12], 1);
    Bytes block(272, 0);
    wjfake::put32(&block[0], 272);
    wjfake::put32(&block[4], 1);
    std::memcpy(&block[16], "TEDDV1  ", 8);
    Bytes env_body = block;
    append(env_body, inner);
    append(env_body, frame);
    ok = write("socket", "frame_envelope", 2, message(0, 0, 10003, 1, {}, env_body)) && ok;

    // The search: replies as the fake search devices give them (the
    // identity at 240 of a 500-byte body), one of them twice, and a
    // settings confirmation that begins with the identity.
    Bytes dgrams;
    for (const char* identity : {"WJ01", "WJ02", "WJ01"}) {
        Bytes body(500);
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<uint8_t>(i * 7 + 1);
        std::memset(&body[240], 0, 212);
        std::memcpy(&body[240], identity, std::strlen(identity));
        const Bytes m = message(0, 0, 9, 1, {}, body);
        append16(dgrams, m.size());
        append(dgrams, m);
    }
    Bytes confirm(64, 0);
    std::memcpy(confirm.data(), "WJ01", 4);
    const Bytes c = message(0, 0, 13, 2, {}, confirm);
    append16(dgrams, c.size());
    append(dgrams, c);
    ok = write("socket", "search_replies", 3, dgrams) && ok;

    Bytes udp;
    for (const Bytes& p : {packet(2, 5, 0, Bytes(frame.begin(), frame.begin() + 70)),
                           packet(2, 5, 1, Bytes(frame.begin() + 70, frame.end()))}) {
        append16(udp, p.size());
        append(udp, p);
    }
    return write("socket", "udp_packs", 4, udp) && ok;
}

// A text of the SRP messages: u32 length with its NUL, the bytes, NUL.
void text(Bytes& out, const std::string& t)
{
    append32(out, static_cast<uint32_t>(t.size() + 1));
    append(out, t);
    out.push_back(0);
}

// The SRP challenge and proof as the fake device answers them.
bool srp_seeds()
{
    // B: a value below N of the 1024-bit group; the salt: 16 bytes in hex.
    const std::string B(256, '5');
    Bytes challenge(4, 0);
    text(challenge, B);
    text(challenge, "0123456789abcdef0123456789abcdef");
    wjfake::put32(challenge.data(), static_cast<uint32_t>(challenge.size()));
    Bytes proof(4, 0);
    text(proof, std::string(40, 'a'));
    wjfake::put32(proof.data(), static_cast<uint32_t>(proof.size()));
    Bytes seed;
    append16(seed, challenge.size());
    append(seed, challenge);
    append(seed, proof);
    return write_seed("srp", "challenge_proof", seed);
}

bool lookup_seeds()
{
    bool ok = write("lookup", "id_tcp", 0, "IP: 127.0.0.1\r\nWEB_PORT: 80\r\nSTREAM_PORT: 9000\r\n\r\n");
    ok = write("lookup", "id_http", 1,
               "<RemoteIP>127.0.0.2</RemoteIP><LocalIP>127.0.0.1</LocalIP><HttpPort>80</HttpPort>"
               "<MediaPort>9000</MediaPort>") && ok;
    const std::string location = "http://[::1]:8080/index.html";
    Bytes ddns;
    append16(ddns, location.size());
    append(ddns, location);
    append(ddns, std::string("<html>Location: http://device.example:81/\r\n</html>"));
    ok = write("lookup", "ddns", 2, ddns) && ok;
    ok = write("lookup", "cgi", 3, "<html><port>9000</port></html>") && ok;
    ok = write("lookup", "range", 3, R"({"data":{"http_api_version":"1.0"}})") && ok;
    return write("lookup", "p2p", 3,
                 R"({"p2p_seq":5,"port":59529,"protocol":"https","p2p_mode":"relay","vid":1,"pid":2,"gid":3})") && ok;
}

bool json_seeds()
{
    bool ok = write("json", "month", 0, R"({"data":{"is_has_rec":[1,0,1],"record_type":[7,0,2]}})");
    const std::string day =
        R"({"data":{"record":[[],[{"start_date":"03/05/2024","start_time":"01:02:03","end_date":"03/05/2024",)"
        R"("end_time":"02:00:00","record_type":7,"size":4096,"record_id":11,"disk_event_id":12},)"
        R"({"start_date":"03/05/2024","end_date":"03/05/2024","end_time":"03:00:00"}]]}})";
    ok = write("json", "day", 1, day) && ok;
    ok = write("json", "day_new", 2, day) && ok;
    ok = write("json", "refusal", 3, R"({"error_code":"no_permission"})") && ok;
    ok = write("json", "alarm", 3, R"({"result":"success","data":{"FaceInfo":[{"Id":3}]}})") && ok;
    return write("json", "snapshot", 4, R"({"data":{"img_data":"QUJDRA=="}})") && ok;
}

bool upgrade_seeds()
{
    // Two progress records of 12 bytes: size, channel, finished, value.
    Bytes progress;
    for (uint32_t channel : {0u, 33u}) {
        append32(progress, 12);
        append32(progress, channel);
        progress.push_back(channel == 0 ? 1 : 0);
        progress.push_back(55);
        progress.push_back(0);
        progress.push_back(0);
    }
    bool ok = write("upgrade", "progress", 0, progress);
    Bytes verdict;
    append32(verdict, 1);
    append32(verdict, 4096);
    ok = write("upgrade", "verdict", 1, verdict) && ok;
    // A device file: 276-byte head with one section entry of 92 bytes
    // (offset, length at 8 and 12) over 16 bytes of data.
    Bytes file(276 + 92 + 16, 0);
    wjfake::put32(&file[12], 1);
    wjfake::put32(&file[276 + 8], 276 + 92);
    wjfake::put32(&file[276 + 12], 16);
    wjfake::put32(&file[4], wjfake::fake_upgrade_crc(wjfake::fake_upgrade_crc(0, file.data(), 4), &file[8],
                                                      file.size() - 8));
    return write("upgrade", "sections", 2, file) && ok;
}

bool http_seeds()
{
    bool ok = write("http", "json", 0,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n{\"result\":1}\n");
    ok = write("http", "interim_chunked", 1,
               "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
               "5\r\nhello\r\n0\r\n\r\n") && ok;
    ok = write("http", "to_end", 0, "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nbody to the end") && ok;
    ok = write("http", "digest", 0,
               "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"fake-device\", qop=\"auth\", "
               "nonce=\"f4k3n0nc3\"\r\nContent-Length: 0\r\n\r\n") && ok;
    // Beyond the header limit, whole: a trailer field over it, trailer
    // fields over it; and chunks whose extensions bring more than the body
    // limit (160 KiB, picked by 2) beside their data.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n";
    ok = write("http", "trailer_field", 0, chunked + "0\r\nX-Trailer: " + std::string(70000, 't') + "\r\n\r\n") && ok;
    std::string fields;
    for (int i = 0; fields.size() <= 80u * 1024u; ++i)
        fields += "X-Trailer-" + std::to_string(i) + ": " + std::string(1000, 't') + "\r\n";
    ok = write("http", "trailer_fields", 0, chunked + "0\r\n" + fields + "\r\n") && ok;
    std::string extensions = chunked;
    for (int i = 0; i < 200; ++i)
        extensions += "1;x=" + std::string(1000, 'a') + "\r\nd\r\n";
    return write("http", "extensions", 2, extensions + "0\r\n\r\n") && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wj_make_net_seeds OUTDIR\n");
        return 2;
    }
    g_out = argv[1];
    // The folder and its parents.
    for (std::size_t at = g_out.find('/', 1); ; at = g_out.find('/', at + 1)) {
        ::mkdir(g_out.substr(0, at).c_str(), 0755);
        if (at == std::string::npos)
            break;
    }
    int failed = 0;
    for (bool (*make)() : {stream_seeds, socket_seeds, srp_seeds, lookup_seeds, json_seeds, upgrade_seeds, http_seeds})
        failed += make() ? 0 : 1;
    return failed ? 1 : 0;
}
