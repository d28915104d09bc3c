#include "GetPrivateKey.h"

#include <atomic>
#include <cstdio>

#include "DevConnection.h"
#include "http_client.h"
#include "json_text.h"

namespace {
const char kTarget[] = "/API/Web/Get_Private_Key";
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
    }
    if (old)
        old->stop();
}

void GetPrivateKey::stop()
{
    std::shared_ptr<wj::http_client> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client = m_client;
    }
    if (client)
        client->stop();
}

bool GetPrivateKey::get_private_key(std::string& id, std::string& key, bool& encryption, int& login_type)
{
    std::string cookie, token, address;
    int port = 0;
    bool tls = false;
    unsigned type = 0;
    m_connection->GetHttpLoginInfo(cookie, token, address, port, tls, encryption, type);
    login_type = static_cast<int>(type);

    std::shared_ptr<wj::http_client> client;
    unsigned channel = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client = m_client;
        channel = m_channel;
    }
    if (!m_client_ready || !client)
        return false;

    wj::client_info info;
    info.target = kTarget;
    info.body = "{\"number\":1}";
    info.https = tls;
    char tag[47];
    std::snprintf(tag, sizeof(tag), "preview_ch_%u", channel);
    info.set_tag(tag);

    wj::login_param login;
    m_connection->http_client_login(login, address, port, type);
    client->set_login_param(std::move(login));
    client->cookie_ = cookie;
    client->token_ = token;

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
