// The four blocking one-shot exchanges with a logged-in device, each on a
// TCP connection of its own (snapshot, log query, parameter import and
// export), the snapshot over the device's HTTP API, and the idle device
// objects of the push-parameter and password exports.
//
// Threads: every exchange runs on its caller's thread and owns its socket
// and client for the length of the call; the device object's login fields
// are read through its accessors, under its mutex. Callbacks run on the
// caller's thread inside the call.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <json/value.h>

#include "DevConnection.h"
#include "exchange/DevExchangeRules.h"
#include "HttpAPI/DevHttpLogin.h"
#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/json_text.h"
#include "HttpAPI/Net/src/io/net_log.h"

static_assert(offsetof(WJNetCaptureParam, path) == 16 && offsetof(WJNetCaptureParam, value_words) == 276 &&
                  sizeof(WJNetCaptureParam) == 288,
              "the snapshot request keeps the adapter's layout");

using namespace wj::exchange;

namespace {

constexpr int kReceiveBuffer = 1024 * 1024;
// The JSON answer of an HTTP snapshot: the longest picture in Base64 and
// room for the rest of the answer.
constexpr std::size_t kMaxSnapshotAnswer = (kMaxPicture + 2) / 3 * 4 + 64 * 1024;

bool logged_in(DevConnection& dev) { return sl_event_wait(dev.login_event(), 0) == 1; }

using wj::service::ServiceSocket;

// Connects the exchange's socket to the login's real address and port;
// big_receive_buffer: room for a picture or a reply of some size.
bool open_exchange(ServiceSocket& s, bool big_receive_buffer)
{
    wj::service::connect_timing timing;
    timing.send_ms = wj_timing().exchange_send_ms.load();
    timing.recv_ms = wj_timing().exchange_recv_ms.load();
    timing.connect_ms = wj_timing().exchange_connect_ms.load();
    timing.receive_buffer = big_receive_buffer ? kReceiveBuffer : 0;
    // An exchange runs on its caller's thread: nothing else stops it.
    return s.connect(timing, [] { return false; });
}

MsgHeadWrap exchange_head(const ServiceSocket& s, uint16_t main, std::size_t body_length)
{
    return s.head(main, 0, static_cast<uint32_t>(body_length));
}

// One request after a last look at the login; true when a reply came for
// this very request (its status is the caller's to read).
bool exchange_request(ServiceSocket& s, const MsgHeadWrap& head, const std::vector<uint8_t>& body, MsgBuf& reply)
{
    return logged_in(s.device()) && s.request(head, body.data(), reply);
}

// Frees an external body on every way out.
struct reply_holder {
    std::unique_ptr<MsgBuf> buf = std::make_unique<MsgBuf>();
    ~reply_holder() { buf->free_external(); }
    MsgBuf& operator*() { return *buf; }
    MsgBuf* operator->() { return buf.get(); }
};

bool write_file(const char* path, const uint8_t* data, std::size_t length)
{
    FILE* f = std::fopen(path, "wb+");
    if (!f)
        return false;
    const bool written = length == 0 || std::fwrite(data, 1, length, f) == length;
    return std::fclose(f) == 0 && written;
}

std::string kept_path(const WJNetCaptureParam& param)
{
    return std::string(param.path, strnlen(param.path, sizeof(param.path)));
}

int capture_private(DevConnection& dev, const WJNetCaptureParam& param)
{
    const std::string path = kept_path(param);
    ServiceSocket s(dev, "capture");
    if (!open_exchange(s, true))
        return 0;
    const uint64_t value = param.value_words[0] | (static_cast<uint64_t>(param.value_words[1]) << 32);
    const std::vector<uint8_t> body = capture_body(s.session_id(), param.channel, value);
    reply_holder reply;
    if (!exchange_request(s, exchange_head(s, kCmdCapture, body.size()), body, *reply) || reply->head.status != 0 ||
        reply->head.length < 4)
        return 0;
    const uint32_t length = wjmsg::get_u32(reply->body());
    if (length == 0 || length > kMaxPicture)
        return 0;
    std::vector<uint8_t> picture(length);
    if (!s.socket().Recv(picture.data(), picture.size()))
        return 0;
    return write_file(path.c_str(), picture.data(), picture.size()) ? 1 : 0;
}

// A POST to the device's HTTP API with the login's cookie and token; true
// with the body of an HTTP 200 answer.
bool http_api_post(DevConnection& dev, const std::string& target, const std::string& body, std::size_t body_limit,
                   std::string& answer)
{
    const DevHttpLogin settings = dev_http_login(dev);
    if (!settings.has_session())
        return false;
    auto client = wj::http_client::create();
    if (!dev_http_client_start(*client, settings))
        return false;
    wj::client_info info;
    info.target = target;
    info.body = body;
    info.https = settings.tls;
    info.body_limit = body_limit;
    info.set_tag("capture");
    bool ok = false;
    client->post(std::move(info), [&](boost::system::error_code code, boost::system::error_code,
                                      const wj::http_client::response& res) {
        ok = code.value() == static_cast<int>(wj::http_err::operation_success) && res.result_int() == 200;
        if (ok)
            answer = res.body();
    });
    client->stop();
    return ok;
}

int capture_http(DevConnection& dev, const WJNetCaptureParam& param)
{
    const std::string path = kept_path(param);
    std::string answer;
    if (!logged_in(dev) ||
        !http_api_post(dev, "/API/screenshots/Get", http_capture_body(param.channel), kMaxSnapshotAnswer, answer))
        return 0;
    // An answer without picture bytes (an empty body, no "img_data", or
    // one that decodes to nothing) writes no file and is a failure.
    Json::Value v;
    if (answer.empty() || !wj::json_parse(answer, v))
        return 0;
    const std::string text = wj::json_text(wj::json_member(wj::json_member(v, "data"), "img_data"));
    if (text.empty())
        return 0;
    const std::vector<uint8_t> picture = base64_decode_lenient(text);
    if (picture.empty() || picture.size() > kMaxPicture)
        return 0;
    return write_file(path.c_str(), picture.data(), picture.size()) ? 1 : 0;
}

DevConnection* device_of(void* connection) { return static_cast<DevConnection*>(connection); }

// Hands a reply body (null when empty) to a callback.
void hand_over(WJNetDataCallback callback, void* user, MsgBuf& reply)
{
    const uint32_t n = reply.head.length;
    callback(n ? reinterpret_cast<const char*>(reply.body()) : nullptr, n, user);
}

// A request whose reply body goes to the callback: 1 when it was handed
// over, 2 for a refusal for want of permission when tell_refusal is set,
// else 0.
int reply_to_callback(void* connection, const char* name, uint16_t command,
                      const std::function<std::vector<uint8_t>(uint32_t session_id)>& body_of,
                      WJNetDataCallback callback, void* user, bool tell_refusal)
{
    DevConnection* dev = device_of(connection);
    if (!dev || !logged_in(*dev))
        return 0;
    try {
        ServiceSocket s(*dev, name);
        if (!open_exchange(s, true))
            return 0;
        const std::vector<uint8_t> body = body_of(s.session_id());
        reply_holder reply;
        if (!exchange_request(s, exchange_head(s, command, body.size()), body, *reply))
            return 0;
        if (reply->head.status == 0 && callback) {
            hand_over(callback, user, *reply);
            return 1;
        }
        return tell_refusal && reply->head.status == kStatusNoPermission ? 2 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

extern "C" {

int WJNetCapture(void* connection, const WJNetCaptureParam* param)
{
    DevConnection* dev = device_of(connection);
    if (!dev || !param || !logged_in(*dev))
        return 0;
    try {
        return dev->IsMediaProtocol() ? capture_private(*dev, *param) : capture_http(*dev, *param);
    } catch (const std::exception&) {
        return 0;
    }
}

int WJNetQueryLog(void* connection, const WJNetQueryLogParam* param)
{
    if (!param || !param->query)
        return 0;
    const auto* query = static_cast<const uint8_t*>(param->query);
    return reply_to_callback(
        connection, "query_log", kCmdQueryLog,
        [query](uint32_t session_id) { return query_log_body(session_id, query); }, param->callback, param->user,
        false);
}

int WJNetRemoteParamImportNew(void* connection, const void* block)
{
    DevConnection* dev = device_of(connection);
    if (!dev || !block || !logged_in(*dev))
        return 0;
    try {
        ServiceSocket s(*dev, "import");
        if (!open_exchange(s, false))
            return 0;
        const std::vector<uint8_t> body = import_export_body(s.session_id());
        const MsgHeadWrap head = exchange_head(s, kCmdImport, body.size());
        reply_holder reply;
        if (!exchange_request(s, head, body, *reply))
            return 0;
        if (reply->head.status != 0)
            return reply->head.status == kStatusNoPermission ? 2 : 0;
        const std::vector<uint8_t> data =
            import_data(static_cast<const uint8_t*>(block), wjmsg::kMaxBody - kImportHead);
        if (data.empty())
            return 0;
        // The data travels under the same head, its length the data's.
        MsgHeadWrap second = head;
        second.length = static_cast<uint32_t>(data.size());
        reply->free_external();
        if (!exchange_request(s, second, data, *reply) || reply->head.status != 0)
            return 0;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int WJNetExportBackupNew(void* connection, const WJNetExportBackupParam* param)
{
    if (!param)
        return 0;
    return reply_to_callback(connection, "export", kCmdExport, import_export_body, param->callback, param->user, true);
}

void* WJNetStartSendPushParam(const void* param)
{
    if (!param)
        return nullptr;
    try {
        return new DevConnection();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void WJNetStopSendPushParam(void** handle) { WJNetConnectionStop(handle); }

void* WJNetStartSavePasword(const void* param) { return WJNetStartSendPushParam(param); }

void WJNetStopSavePasword(void** handle) { WJNetStopSendPushParam(handle); }

}  // extern "C"
