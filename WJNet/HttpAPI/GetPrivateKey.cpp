/*
 * Fetches the first id and key pair from a device's HTTP API by POSTing {"number":1} to the
 * private-key target with the session's login. One HttpApiRequest at a time sits under m_mutex.
 * set_channel replaces it and clears the stop mark, and stop marks the object stopped and stops
 * the current request. get_private_key copies the request and channel under the lock and then runs
 * begin, post and end outside it, so a stop from another thread can cut the request short.
 * get_private_key returns false until set_channel has been called.
 */
#include "HttpAPI/GetPrivateKey.h"

#include <atomic>
#include <memory>
#include <cstdio>

#include "DevConnection.h"
#include "HttpAPI/DevHttpLogin.h"
#include "HttpAPI/HttpApiRequest.h"
#include "HttpAPI/Net/src/io/json_text.h"

namespace {
const char kTarget[] = "/API/Web/Get_Private_Key";
// A key reply is a few hundred bytes.
constexpr std::size_t kReplyLimit = 64 * 1024;
std::atomic<uint16_t> g_inner_port_for_tests{0};
}  // namespace

// A nonzero port set for tests overrides the login port; 0 keeps the login port.
uint16_t GetPrivateKey::inner_media_port(uint16_t login_port)
{
    const uint16_t test_port = g_inner_port_for_tests.load();
    return test_port ? test_port : login_port;
}

void GetPrivateKey::set_inner_port_for_tests(uint16_t port) { g_inner_port_for_tests.store(port); }

GetPrivateKey::GetPrivateKey(DevConnection* connection) : m_connection(connection) {}

GetPrivateKey::~GetPrivateKey() { stop(); }

void GetPrivateKey::set_channel(unsigned channel)
{
    std::shared_ptr<wj::HttpApiRequest> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channel = channel;
        // The old request is stopped after the lock is released. A get_private_key still holding
        // it sees the stop and ends.
        old = std::move(m_request);
        m_request = std::make_shared<wj::HttpApiRequest>(*m_connection);
        // A set_channel after stop makes the object usable again.
        m_stopped = false;
    }
    if (old)
        old->stop();
}

void GetPrivateKey::stop()
{
    std::shared_ptr<wj::HttpApiRequest> request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stop mark is set first, so a get_private_key that has not yet copied the request
        // returns false.
        m_stopped = true;
        request = m_request;
    }
    if (request)
        request->stop();
}

bool GetPrivateKey::get_private_key(std::string& id, std::string& key, bool& encryption, int& login_type)
{
    const DevHttpLogin settings = dev_http_login(*m_connection);
    // The encryption flag and login type are written out even when the request then fails.
    encryption = settings.encryption;
    login_type = static_cast<int>(settings.login_type);

    std::shared_ptr<wj::HttpApiRequest> request;
    unsigned channel = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped || !m_request)
            return false;
        request = m_request;
        channel = m_channel;
    }

    wj::api_post post;
    post.target = kTarget;
    post.body = "{\"number\":1}";
    post.body_limit = kReplyLimit;
    // Channel 3 gives "preview_ch_3". The 47 bytes hold the 11-character prefix and the ten digits
    // of any unsigned.
    char tag[47];
    std::snprintf(tag, sizeof(tag), "preview_ch_%u", channel);
    post.tag = tag;

    // A stop before or while the client takes the login is seen by begin;
    // a stop from then on stops the running client: the request ends.
    request->begin(settings);
    if (request->stopped())
        return false;
    wj::api_answer answer;
    // Only a status of 200 with a non-empty body counts. end runs after begin whatever the post
    // returned.
    const bool kept = request->post(post, answer) && answer.status == 200 && !answer.body.empty();
    request->end();
    if (!kept)
        return false;

    Json::Value root;
    if (!wj::json_parse(answer.body, root))
        return false;
    // Only the first entry of "id_keys" is read, and success needs both its id and its key to be
    // non-empty.
    const Json::Value& first = wj::json_member(wj::json_member(root, "id_keys"), 0u);
    id = wj::json_text(wj::json_member(first, "id"));
    key = wj::json_text(wj::json_member(first, "key"));
    return !id.empty() && !key.empty();
}
