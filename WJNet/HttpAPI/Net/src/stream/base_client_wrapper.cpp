/*
 * Keeps the wrapper's running client behind m_client_mutex and rebuilds it when the session
 * changes. Replacing or stopping a client swaps the pointer under the lock, then calls the old
 * client after the lock is released. update_session_info stops the old client before it rewrites
 * the session fields, because a running client writes them from its io thread.
 */
#include "HttpAPI/Net/src/stream/base_client_wrapper.h"

#include <utility>

#include <json/json.h>

#include "HttpAPI/Net/src/stream/stream_client.h"

namespace wj {

base_client_wrapper::~base_client_wrapper() = default;

std::shared_ptr<stream_client> base_client_wrapper::client() const
{
    std::lock_guard<std::mutex> lock(m_client_mutex);
    return m_client;
}

void base_client_wrapper::set_client(std::shared_ptr<stream_client> client)
{
    std::shared_ptr<stream_client> old;
    {
        std::lock_guard<std::mutex> lock(m_client_mutex);
        // The old client is detached only after the lock is released.
        old = std::exchange(m_client, std::move(client));
    }
    if (old)
        old->detach_wrapper();
}

bool base_client_wrapper::stop_client(const char* message)
{
    std::shared_ptr<stream_client> client;
    {
        std::lock_guard<std::mutex> lock(m_client_mutex);
        client = std::move(m_client);
        m_client.reset();
    }
    if (!client)
        return false;
    // The client is stopped synchronously first, and only then detached from the wrapper.
    client->stop_sync(message);
    client->detach_wrapper();
    return true;
}

void base_client_wrapper::reset_resume_state()
{
    check_done = 1;
    last_frame_type = '0';
    last_key_frame_time = 0;
    last_frame_time = 0;
    last_frame_no = 0;
    delivered.clear();
}

int base_client_wrapper::update_session_info(const char* json)
{
    Json::Value root;
    if (!parse_json_object(json, root))
        return -3;
    // From here on, no client runs. If make_client returns null, -1 leaves none held. Otherwise
    // start_reset's result is returned.
    stop_client("net_update_session_info");
    session.update_from(root);
    session_id.clear();
    check_id.clear();
    std::shared_ptr<stream_client> fresh = make_client();
    if (!fresh)
        return -1;
    set_client(fresh);
    return fresh->start_reset();
}

}  // namespace wj
