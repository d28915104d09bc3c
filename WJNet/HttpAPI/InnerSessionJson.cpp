/*
 * Fetches the stream key through GetPrivateKey and turns it, with the connection's login address
 * and port, into the session members of an inner stream client's start or update JSON, then writes
 * that JSON as text. fetch must come before members, which only reads what the fetch stored. The
 * key stays in the object until wipe_key or the destructor overwrites it.
 */
#include "HttpAPI/InnerSessionJson.h"

#include <algorithm>
#include <cstdint>

#include <json/writer.h>

#include "DevConnection.h"
#include "HttpAPI/GetPrivateKey.h"

InnerSessionJson::~InnerSessionJson() { wipe_key(); }

bool InnerSessionJson::fetch(GetPrivateKey& fetcher)
{
    m_version_v0 = true;
    m_login_type = 0;
    // The reply's encryption flag lands in the version flag: true makes add_version write "v0",
    // false "v1".
    return fetcher.get_private_key(m_id, m_key, m_version_v0, m_login_type);
}

Json::Value InnerSessionJson::members(DevConnection& connection, unsigned session_index, bool start) const
{
    const session_param block = connection.login_block();
    Json::Value v(Json::objectValue);
    v["id"] = m_id;
    v["key"] = m_key;
    v["ip"] = block.real_address;
    // The login's port, or the port a test set; stored as int so the JSON holds a number.
    v["media port"] = static_cast<int>(GetPrivateKey::inner_media_port(static_cast<uint16_t>(block.real_port)));
    if (start)
        add_version(v);
    v["session_index"] = session_index;
    // Only login type 24 gives 1: a fetch reporting 24 yields 1, one reporting 0 or anything else
    // yields 0.
    v["login_type_wj_p2p"] = m_login_type == kOwnP2PLogin ? 1 : 0;
    v["log_dev"] = connection.log_prefix();
    return v;
}

void InnerSessionJson::add_version(Json::Value& v) const { v["version"] = m_version_v0 ? "v0" : "v1"; }

const char* InnerSessionJson::stream_type(unsigned type, bool zero_stream)
{
    switch (type) {
    case 0:
        return "main stream";
    case 2:
        return "mobile stream";
    case 4:
        return zero_stream ? "zero stream" : "sub stream";
    default:
        return "sub stream";
    }
}

std::string InnerSessionJson::text(const Json::Value& v, bool compact)
{
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer leave out every space and newline.
    if (compact)
        writer["indentation"] = "";
    return Json::writeString(writer, v);
}

// Overwrites the bytes in place and keeps the length, so the key's text is gone from the string's
// buffer.
void InnerSessionJson::wipe_key() { std::fill(m_key.begin(), m_key.end(), '\0'); }
