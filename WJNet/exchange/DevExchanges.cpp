// The four blocking one-shot exchanges with a logged-in device (snapshot,
// log query, parameter import and export) and the idle device objects of
// the push-parameter and password exports. The snapshot is the login's
// link's request-reply exchange (a TCP connection of its own or the
// device's HTTP API, link/LinkExchange.h); the others speak only the
// message protocol, each on a TCP connection of its own.
//
// Threads: every exchange runs on its caller's thread and owns its socket
// and client for the length of the call; the device object's login fields
// are read through its accessors, under its mutex. Callbacks run on the
// caller's thread inside the call.
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DevConnection.h"
#include "exchange/DevExchangeRules.h"
#include "WJSnapshotFile.h"
#include "HttpAPI/Net/src/message/MsgBuf.h"
#include "link/DeviceLink.h"
#include "link/LinkExchange.h"
#include "servicekit/ServiceSocket.h"
#include "WJNet.h"

static_assert(offsetof(WJNetCaptureParam, path) == 16 && offsetof(WJNetCaptureParam, value_words) == 276 &&
                  sizeof(WJNetCaptureParam) == 288,
              "the snapshot request keeps the adapter's layout");

using namespace wj::exchange;

namespace {

// The JSON answer of an HTTP snapshot: the longest picture in Base64 and
// room for the rest of the answer.
constexpr std::size_t kMaxSnapshotAnswer = (kMaxPicture + 2) / 3 * 4 + 64 * 1024;

bool logged_in(DevConnection& dev) { return sl_event_wait(dev.login_event(), 0) == 1; }

using wj::link::exchange_once;
using wj::link::open_exchange;
using wj::link::reply_holder;
using wj::service::ServiceSocket;

MsgHeadWrap exchange_head(const ServiceSocket& s, uint16_t main, std::size_t body_length)
{
    return s.head(main, 0, static_cast<uint32_t>(body_length));
}

std::string kept_path(const WJNetCaptureParam& param)
{
    return std::string(param.path, strnlen(param.path, sizeof(param.path)));
}

// The picture of a capture: the message path's reply carries its length,
// its bytes follow the reply on the socket; the HTTP API's JSON answer
// carries it in Base64. A picture of no bytes (an empty answer, no
// "img_data", one that decodes to nothing) or of more than kMaxPicture is
// no picture.
bool picture_of_reply(const MsgBuf& reply, const wj::link::read_more& more, std::vector<uint8_t>& picture)
{
    if (reply.head.length < 4)
        return false;
    const uint32_t length = wjmsg::get_u32(reply.body());
    if (length == 0 || length > kMaxPicture)
        return false;
    picture.resize(length);
    return more(picture.data(), picture.size());
}

int capture(DevConnection& dev, const WJNetCaptureParam& param)
{
    const std::string path = kept_path(param);
    std::vector<uint8_t> picture;
    wj::link::exchange_request request;
    request.name = "capture";
    request.command = kCmdCapture;
    request.body = [&param](uint32_t session_id) {
        const uint64_t value = param.value_words[0] | (static_cast<uint64_t>(param.value_words[1]) << 32);
        return capture_body(session_id, param.channel, value);
    };
    request.big_receive_buffer = true;
    request.reply = [&picture](const MsgBuf& reply, const wj::link::read_more& more) {
        return picture_of_reply(reply, more, picture);
    };
    request.target = "/API/screenshots/Get";
    request.api_body = http_capture_body(param.channel);
    request.answer_limit = kMaxSnapshotAnswer;
    request.answer = [&picture](const std::string& answer) { return picture_of_answer(answer, picture); };
    if (!dev.link()->exchange(request).done)
        return 0;
    return wj_write_snapshot(path, picture.data(), picture.size()) ? 1 : 0;
}

DevConnection* device_of(void* connection) { return static_cast<DevConnection*>(connection); }

// Hands a reply body (null when empty) to a callback.
void hand_over(WJNetDataCallback callback, void* user, const MsgBuf& reply)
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
        wj::link::exchange_request request;
        request.name = name;
        request.command = command;
        request.body = body_of;
        request.big_receive_buffer = true;
        request.reply = [&](const MsgBuf& reply, const wj::link::read_more&) {
            if (!callback)
                return false;
            hand_over(callback, user, reply);
            return true;
        };
        const wj::link::exchange_outcome out = wj::link::message_exchange(*dev, request);
        if (out.done)
            return 1;
        return tell_refusal && out.replied && out.status == kStatusNoPermission ? 2 : 0;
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
        return capture(*dev, *param);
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
        if (!exchange_once(s, head, body, *reply))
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
        if (!exchange_once(s, second, data, *reply) || reply->head.status != 0)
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
