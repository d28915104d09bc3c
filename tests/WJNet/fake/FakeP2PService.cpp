/*
 * Runs the fake P2P service on a FakeHttpDevice, routing "/StartP2P" and "/StopP2P" to one handler
 * that checks and records each request. Good starts and stops go to separate recorders and errors
 * to a third, which tests read or wait on from their own thread while the device's handlers run.
 * m_mutex guards only the start reply and the hold flag, which a test may change while requests
 * arrive.
 */
#include "FakeP2PService.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace wjfake {

namespace {

// Builds the device options in an expression, so m_device can be made in the initializer list.
FakeHttpDevice::Options options_on(uint16_t port, std::vector<unsigned> interim)
{
    FakeHttpDevice::Options o;
    o.port = port;
    o.interim = std::move(interim);
    return o;
}

}  // namespace

FakeP2PService::FakeP2PService(uint16_t port, std::vector<unsigned> interim)
    : m_device(options_on(port, std::move(interim)))
{
    // Only the body of the default reply is set; the status stays HttpReply's default.
    m_start_reply.body =
        "{\"p2p_seq\":7,\"port\":40001,\"protocol\":\"https\",\"p2p_mode\":\"relay\",\"vid\":1,\"pid\":2,\"gid\":3}";
    // Both handlers capture this and run on the device's side.
    m_device.on("/StartP2P", [this](const HttpRequestRecord& r) { return handle(r, true); });
    m_device.on("/StopP2P", [this](const HttpRequestRecord& r) { return handle(r, false); });
}

void FakeP2PService::set_start_reply(const HttpReply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_start_reply = reply;
}

void FakeP2PService::hold_starts(bool hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = hold;
}

HttpReply FakeP2PService::handle(const HttpRequestRecord& request, bool start)
{
    std::string error;
    Json::Value body;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string parse_error;
    // Checks run in order, and only the first that fails is named in the error.
    if (request.method != "POST")
        error = "method " + request.method;
    else if (request.field("host") != "127.0.0.1")
        error = "host " + request.field("host");
    else if (request.field("user-agent") != "Boost.Beast/266")
        error = "user-agent " + request.field("user-agent");
    else if (request.has("content-type"))
        error = "content-type sent";
    else if (request.version != 11)
        error = "not HTTP/1.1";
    else if (!reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &parse_error) ||
             !body.isObject())
        error = "body is not a JSON object";
    else if (start) {
        // A start body must hold exactly these six members: the size test rules out extras, and
        // "p2p alone" may be an integer or a bool.
        if (!body["ip or id"].isString() || !body["web port"].isIntegral() || !(body["p2p alone"].isIntegral() || body["p2p alone"].isBool()) ||
            !body["log_msg"].isString() || !body["p2p type"].isString() || !body["protocol"].isString() ||
            body.size() != 6)
            error = "start members";
        else {
            const std::string p = body["protocol"].asString();
            if (p != "auto" && p != "http" && p != "https" && p != "media")
                error = "protocol " + p;
        }
    } else if (!body["p2p_seq"].isIntegral() || !body["p2p_type"].isString() || !body["log_msg"].isString() ||
               body.size() != 3) {
        error = "stop members";
    }
    HttpReply reply;
    if (!error.empty()) {
        // The error carries the path and is answered 400; the request is not recorded as a start
        // or a stop.
        m_errors.push((start ? "/StartP2P: " : "/StopP2P: ") + error);
        reply.status = 400;
    } else if (start) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            reply = m_start_reply;
            // A held start is still recorded below, so wait_for_starts returns while the client
            // waits for an answer that never comes.
            if (m_hold)
                reply.action = HttpReply::silence;
        }
        // Recorded after the lock is released, so a test can change the reply without waiting on
        // the recorder.
        m_starts.push(body);
    } else {
        m_stops.push(body);
        // A good stop is answered with an empty JSON object.
        reply.body = "{}";
    }
    return reply;
}

std::vector<Json::Value> FakeP2PService::starts() const { return m_starts.snapshot(); }

std::vector<Json::Value> FakeP2PService::stops() const { return m_stops.snapshot(); }

std::vector<std::string> FakeP2PService::errors() const { return m_errors.snapshot(); }

bool FakeP2PService::wait_for_starts(std::size_t n, int ms) const { return m_starts.wait_count(n, ms); }

bool FakeP2PService::wait_for_stops(std::size_t n, int ms) const { return m_stops.wait_count(n, ms); }

}  // namespace wjfake
