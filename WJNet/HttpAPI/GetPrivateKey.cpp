#include "HttpAPI/GetPrivateKey.h"

#include <atomic>
#include <cstdio>

#include "DevConnection.h"
#include "HttpAPI/DevHttpLogin.h"
#include "HttpAPI/Net/src/http/http_client.h"
#include "HttpAPI/Net/src/io/json_text.h"

namespace {
const char kTarget[] = "/API/Web/Get_Private_Key";
// A key reply is a few hundred bytes.
constexpr std::size_t kReplyLimit = 64 * 1024;
std::atomic<uint16_t> g_inner_port_for_tests{0};
}  // namespace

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
    std::shared_ptr<wj::http_client> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channel = channel;
        old = std::move(m_client);
        m_client = wj::http_client::create();
        m_client_ready = true;
        m_stopped = false;
    }
    if (old)
        old->stop();
}

void GetPrivateKey::stop()
{
    std::shared_ptr<wj::http_client> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        client = m_client;
    }
    if (client)
        client->stop();
}

bool GetPrivateKey::get_private_key(std::string& id, std::string& key, bool& encryption, int& login_type)
{
    const DevHttpLogin settings = dev_http_login(*m_connection);
    encryption = settings.encryption;
    login_type = static_cast<int>(settings.login_type);

    std::shared_ptr<wj::http_client> client;
    unsigned channel = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped || !m_client_ready || !m_client)
            return false;
        client = m_client;
        channel = m_channel;
    }

    wj::client_info info;
    info.target = kTarget;
    info.body = "{\"number\":1}";
    info.https = settings.tls;
    info.body_limit = kReplyLimit;
    char tag[47];
    std::snprintf(tag, sizeof(tag), "preview_ch_%u", channel);
    info.set_tag(tag);

    dev_http_client_start(*client, settings);
    {
        // A stop between the look above and the login found the client
        // not running yet: it is seen here, and the client stopped again.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) {
            client->stop();
            return false;
        }
    }
    // A stop from here on stops the running client: the request ends.

    std::string body;
    bool kept = false;
    client->post(std::move(info), [&](boost::system::error_code code, boost::system::error_code,
                                      const wj::http_client::response& res) {
        if (!code && res.result_int() == 200 && !res.body().empty()) {
            body = res.body();
            kept = true;
        }
    });
    client->stop();
    if (!kept)
        return false;

    Json::Value root;
    if (!wj::json_parse(body, root))
        return false;
    const Json::Value& first = wj::json_member(wj::json_member(root, "id_keys"), 0u);
    id = wj::json_text(wj::json_member(first, "id"));
    key = wj::json_text(wj::json_member(first, "key"));
    return !id.empty() && !key.empty();
}
