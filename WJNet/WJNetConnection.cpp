// The connection interface: the starts, stop, reset and queries of a
// connection handle (a pointer to its device object).
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <new>

#include <json/value.h>
#include <json/writer.h>

#include "DevConnection.h"
#include "WJNet.h"
#include "HttpAPI/Net/src/session/WJP2PTunnel.h"

// On 64-bit builds this pins the byte offsets of the exported connection block, so that callers
// built against it read the same fields; on other builds the condition is true and nothing is
// checked.
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetConnectionParam, user) == 16 && offsetof(WJNetConnectionParam, reserved1) == 32 &&
                   offsetof(WJNetConnectionParam, user_data) == 48 &&
                   offsetof(WJNetConnectionParam, auto_reconnect) == 56 &&
                   offsetof(WJNetConnectionParam, alarm_callback) == 64 &&
                   offsetof(WJNetConnectionParam, kept_option) == 72 &&
                   offsetof(WJNetConnectionParam, status_callback) == 80 && sizeof(WJNetConnectionParam) == 88),
              "the connection block keeps its layout");
// The extended block's login_type sits at 88, the base block's size, so its own fields follow the
// common ones at the same offsets.
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetConnectionParamEx, login_type) == 88 &&
                   offsetof(WJNetConnectionParamEx, lookup_server) == 96 &&
                   offsetof(WJNetConnectionParamEx, session_option) == 104 &&
                   offsetof(WJNetConnectionParamEx, oem) == 106 && offsetof(WJNetConnectionParamEx, protocol) == 107 &&
                   sizeof(WJNetConnectionParamEx) == 112),
              "the extended connection block keeps its layout");
// Likewise the V1 block's own fields begin at 112, the extended block's size, which is why one V1
// block can carry what either smaller block gives.
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetConnectionParamV1, http_login_callback) == 112 &&
                   offsetof(WJNetConnectionParamV1, data_callback) == 120 &&
                   offsetof(WJNetConnectionParamV1, remote_terminal_info) == 128 &&
                   offsetof(WJNetConnectionParamV1, http_api_version_check) == 136 &&
                   offsetof(WJNetConnectionParamV1, new_cgi_check) == 139 && sizeof(WJNetConnectionParamV1) == 376),
              "the V1 connection block keeps its layout");
static_assert(sizeof(LoginRsp) == 1232, "the device information keeps its size");
// Checked on every build, since no pointer size appears in the condition.
static_assert(offsetof(WJNetHttpDevInfo, real_address) == 64 && offsetof(WJNetHttpDevInfo, real_port) == 96 &&
                  offsetof(WJNetHttpDevInfo, https) == 100 && offsetof(WJNetHttpDevInfo, token) == 104 &&
                  offsetof(WJNetHttpDevInfo, cookie) == 232 && offsetof(WJNetHttpDevInfo, default_user) == 488 &&
                  offsetof(WJNetHttpDevInfo, port) == 520 && offsetof(WJNetHttpDevInfo, protocol) == 524 &&
                  sizeof(WJNetHttpDevInfo) == 540,
              "the HTTP device information keeps its layout");
static_assert(sizeof(void*) != 8 ||
                  (offsetof(WJNetP2PTunnelParam, port) == 8 && offsetof(WJNetP2PTunnelParam, lookup_server) == 16 &&
                   offsetof(WJNetP2PTunnelParam, info_callback) == 24 && offsetof(WJNetP2PTunnelParam, oem) == 40 &&
                   offsetof(WJNetP2PTunnelParam, http_api_version_check) == 42 && sizeof(WJNetP2PTunnelParam) == 48),
              "the tunnel block keeps its layout");
static_assert(offsetof(session_info_record, port) == 4 && offsetof(session_info_record, vid) == 8 &&
                  offsetof(session_info_record, gid) == 12 && offsetof(session_info_record, user) == 16 &&
                  sizeof(session_info_record) == 288,
              "the information record keeps its layout");

namespace {

// The handle handed back is the device object itself; null comes only from a failed allocation,
// since what StartEx returns is not looked at.
void* start(const WJNetConnectionParamV1& block)
{
    auto* dev = new (std::nothrow) DevConnection();
    if (!dev)
        return nullptr;
    dev->StartEx(&block, false);
    return dev;
}

// The fields common to the three blocks.
template <class Block>
WJNetConnectionParamV1 common_fields(const Block& p)
{
    // Zeroing the whole block first leaves every field the smaller blocks lack as zero or null:
    // from a base block login_type stays 0, so usable does not ask for a lookup server.
    WJNetConnectionParamV1 b;
    std::memset(&b, 0, sizeof(b));
    b.address = p.address;
    b.port = p.port;
    b.user = p.user;
    b.password = p.password;
    b.reserved1 = p.reserved1;
    b.reserved2 = p.reserved2;
    b.user_data = p.user_data;
    b.auto_reconnect = p.auto_reconnect;
    b.alarm_callback = p.alarm_callback;
    b.kept_option = p.kept_option;
    b.status_callback = p.status_callback;
    return b;
}

// The protocol a tunnel asks the service for.
const char* tunnel_protocol(unsigned port, uint8_t protocol)
{
    // The port is tested before the protocol: port 80 with protocol 4 gives "http", port 443 or
    // protocol 4 on port 8000 gives "https", protocol 2 gives "http", 3 gives "auto", and 0 or 1
    // give "media".
    if (port == 80)
        return "http";
    if (port == 443 || protocol == 4)
        return "https";
    if (protocol == 2)
        return "http";
    return protocol > 1 ? "auto" : "media";
}

// A start needs its address, user and password texts, and the lookup
// server for the login types that read it.
bool usable(const WJNetConnectionParamV1& b)
{
    // For example login_type 10 with a null lookup_server is refused, while login_type 0 needs
    // none.
    if (!b.address || !b.user || !b.password)
        return false;
    const bool lookup = b.login_type == 1 || b.login_type == 10 || b.login_type == 11;
    return !lookup || b.lookup_server;
}

}  // namespace

extern "C" {

// The base block has no login type, so after common_fields it is 0 and no lookup server is needed.
void* WJNetConnectionStart(const WJNetConnectionParam* param)
{
    if (!param)
        return nullptr;
    const WJNetConnectionParamV1 b = common_fields(*param);
    return usable(b) ? start(b) : nullptr;
}

void* WJNetConnectionStartEx(const WJNetConnectionParamEx* param)
{
    if (!param)
        return nullptr;
    // Fields only the V1 block has stay zero from common_fields.
    WJNetConnectionParamV1 b = common_fields(*param);
    b.login_type = param->login_type;
    b.lookup_server = param->lookup_server;
    b.session_option = param->session_option;
    b.oem = param->oem;
    return usable(b) ? start(b) : nullptr;
}

void* WJNetConnectionStartV1(const WJNetConnectionParamV1* param)
{
    // A V1 block is checked and started as given, with no copy.
    if (!param || !usable(*param))
        return nullptr;
    return start(*param);
}

void WJNetConnectionStop(void** connection)
{
    if (!connection || !*connection)
        return;
    // The caller's pointer is cleared before the object is destroyed, so a second stop through the
    // same variable returns at once.
    auto* dev = static_cast<DevConnection*>(*connection);
    *connection = nullptr;
    DevConnection::Destroy(dev);
}

void WJNetResetConnection(void* connection)
{
    if (connection)
        static_cast<DevConnection*>(connection)->Reset();
}

int WJNetSetAutoReconect(void* connection, int value)
{
    if (!connection)
        return 0;
    // Only the low byte of value is kept: 257 becomes 1 and 256 becomes 0; any non-null handle
    // gets 1.
    static_cast<DevConnection*>(connection)->SetAutoReconnect(static_cast<uint8_t>(value & 0xff));
    return 1;
}

// Nothing is changed; the result only says whether the handle is non-null.
int WJNetSetIPAndPort(void** connection) { return connection && *connection ? 1 : 0; }

int WJNetGetDevInfo(void* connection, LoginRsp* info, int length)
{
    // A zero or negative length is refused; a positive one is passed on as unsigned.
    if (!connection || !info || length <= 0)
        return 0;
    return static_cast<DevConnection*>(connection)->GetDevInfoEx(info, static_cast<unsigned>(length)) ? 1 : 0;
}

int WJNetGetDevInfoEx(void* connection, LoginRsp* info, int length) { return WJNetGetDevInfo(connection, info, length); }

int WJNetGetHttpDevInfo(void* connection, WJNetHttpDevInfo* info, int length)
{
    // Only a zero length is refused, and the length is not passed on to GetHttpDevInfo.
    if (!connection || !info || length == 0)
        return 0;
    return static_cast<DevConnection*>(connection)->GetHttpDevInfo(info) ? 1 : 0;
}

void* WJNetStartP2PTunnel(const WJNetP2PTunnelParam* param)
{
    if (!param)
        return nullptr;
    // Any std::exception thrown while building (allocation, strings, JSON, or Start itself) yields
    // null, and the unique_ptr then deletes the tunnel.
    try {
        auto tunnel = std::make_unique<WJP2PTunnel>();
        const std::string address = param->address ? param->address : "";
        const unsigned type = param->login_type;
        // Login types 1, 10, 11 and 24 tunnel with port 0: type 1 given port 554 uses 0, which
        // tunnel_protocol then reads through the protocol alone.
        const unsigned port = type == 1 || type == 10 || type == 11 || type == 24 ? 0 : param->port;
        const char* protocol = tunnel_protocol(port, param->protocol);
        char log_prefix[64] = {0};
        // snprintf cuts the "[address:port]" prefix to 63 bytes plus its terminator, so a long
        // address cannot overrun it.
        std::snprintf(log_prefix, sizeof(log_prefix), "[%s:%u]", address.c_str(), port);
        std::string lookup;
        // Types 1, 10 and 11 take the lookup server (null as empty), type 23 looks up its own
        // address, and every other type leaves the text empty.
        if (type == 1 || type == 10 || type == 11)
            lookup = param->lookup_server ? param->lookup_server : "";
        else if (type == 23)
            lookup = address;

        // The same values go to Start as one JSON text and, below, into the tunnel's parameters.
        Json::Value json(Json::objectValue);
        json["ip or id"] = address;
        json["ddns id server addr"] = lookup;
        json["p2p alone"] = 0;
        json["log_msg"] = "sdk_new";
        json["enable_http_api_version_check"] = static_cast<int>(param->http_api_version_check);
        json["p2p type"] = DevConnection::p2p_type_of(type);
        json["port"] = port;
        json["oem type int"] = static_cast<unsigned>(param->oem);
        json["protocol"] = protocol;
        json["log_dev"] = log_prefix;

        // The parameters are filled before Start so the tunnel reads them from its first step.
        session_param& p = tunnel->param();
        p.address = p.real_address = address;
        p.port = p.real_port = port;
        p.log_prefix = log_prefix;
        p.protocol = p.configured_protocol = protocol;
        p.oem_name = DevConnection::oem_name_of(param->oem);
        p.oem_type = param->oem;
        p.http_api_version_check = param->http_api_version_check;
        p.own_p2p_login = type == 24 ? 1 : 0;
        p.info_callback = param->info_callback;
        p.user_data = param->user;
        // Running is set before Start, and the stop clears it before Stop, in the reverse order.
        tunnel->set_running(true);
        tunnel->Start(Json::writeString(Json::StreamWriterBuilder(), json));
        // Ownership passes to the caller only once Start has returned; WJNetStopP2PTunnel frees
        // it.
        return tunnel.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void WJNetStopP2PTunnel(void** handle)
{
    if (!handle || !*handle)
        return;
    // The handle is cleared first, so a repeated stop through the same variable does nothing.
    auto* tunnel = static_cast<WJP2PTunnel*>(*handle);
    *handle = nullptr;
    tunnel->set_running(false);
    tunnel->Stop();
    delete tunnel;
}

}  // extern "C"
