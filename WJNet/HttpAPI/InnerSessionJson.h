#pragma once
// The session part of the JSON texts that start an inner stream client or
// update a running one (live preview, remote playback, two-way talk and
// record downloads): the stream key fetched for the login, "ip" and
// "media port" of the login (the media port through
// GetPrivateKey::inner_media_port, the one test seam of the inner paths),
// the service's "session_index", "login_type_wj_p2p" and the connection's
// log tag as "log_dev"; a start text adds "version". Each service adds its
// own members (channel, stream type, times ...) to what members() returns.
//
// Threads: one value lives on one service task. The key is wiped when the
// value ends or on wipe_key().
#include <string>

#include <json/value.h>

class DevConnection;
class GetPrivateKey;

class InnerSessionJson {
public:
    // The login type that a key fetch reports for the device's own P2P login.
    static constexpr int kOwnP2PLogin = 24;

    InnerSessionJson() = default;
    ~InnerSessionJson();
    InnerSessionJson(const InnerSessionJson&) = delete;
    InnerSessionJson& operator=(const InnerSessionJson&) = delete;

    // Fetches the stream key (the version flag preset to true); false when
    // the fetch failed.
    bool fetch(GetPrivateKey& fetcher);

    // {"id", "key", "ip", "media port", "session_index",
    // "login_type_wj_p2p", "log_dev"}, with start also "version" ("v0" or
    // "v1"); the address, port and log tag are the connection's now.
    Json::Value members(DevConnection& connection, unsigned session_index, bool start) const;
    // Adds the "version" of a start text to members built without it.
    void add_version(Json::Value& v) const;

    // The "stream type" of a start text: "main stream" for 0, "mobile
    // stream" for 2, "zero stream" for 4 where the service knows it (the
    // live preview), "sub stream" for every other value.
    static const char* stream_type(unsigned type, bool zero_stream);

    // The text of a start or update object: without any white space when
    // compact, else laid out as JsonCpp's writer does by default.
    static std::string text(const Json::Value& v, bool compact);

    // Overwrites the key kept from the fetch.
    void wipe_key();

private:
    std::string m_id;
    std::string m_key;
    bool m_version_v0 = true;
    int m_login_type = 0;
};
