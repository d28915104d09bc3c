/*
 * Turns a caller's lookup into a "/StartP2P" request to the local P2P service, keeps one entry per
 * sequence, and hands the reply to the caller's callback. A stop forgets the entry, cancels the
 * request and sends "/StopP2P" for the tunnel once its p2p_seq is known.
 */
#include "HttpAPI/P2P/CP2PServer.h"

#include <cstring>

#include <json/writer.h>

#include "HttpAPI/Net/src/io/io_service_pool.h"
#include "HttpAPI/P2P/p2p_service.h"
#include "HttpAPI/P2P/session_http.h"

std::string CP2PServer::kind_name(int8_t kind)
{
    switch (kind) {
    case 2:
        return "tutk";
    case 5:
        return "vv";
    case 7:
        return "wjvv";
    case 24:
        return "wj";
    default:
        return std::string();
    }
}

std::string CP2PServer::protocol_name(uint32_t bits)
{
    // bits & (bits - 1) clears the lowest bit, so it is zero only when exactly one bit is set:
    // 0x48 (https and media) gives "auto".
    if (bits == 0 || (bits & (bits - 1)) != 0)
        return "auto";
    if (bits == 8)
        return "https";
    if (bits == 2)
        return "http";
    if (bits == 0x40)
        return "media";
    return "auto";
}

long CP2PServer::StartGetIPAndPort(void* parameters)
{
    if (!parameters)
        return 0;
    const P2PLookupParam& p = *static_cast<const P2PLookupParam*>(parameters);
    // fetch_add returns the value before the add, so the first sequence is 1; sequence 0 is left
    // for requests that report nothing.
    const int64_t seq = static_cast<int64_t>(m_counter.fetch_add(1) + 1);
    const std::string kind = kind_name(p.kind);

    Json::Value body;
    body["ip or id"] = std::string(p.address, strnlen(p.address, sizeof(p.address)));
    body["web port"] = p.web_port;
    body["p2p alone"] = p.p2p_alone;
    body["log_msg"] = "sdk";
    body["p2p type"] = kind;
    body["protocol"] = protocol_name(p.protocol);
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), body);

    std::shared_ptr<wjnet::session_http> session;
    try {
        session = std::make_shared<wjnet::session_http>(wj::io_service_pool::instance().get_io_service(),
                                                        static_cast<uint64_t>(seq), kind);
    } catch (const std::exception&) {
        // If the session cannot be made, no entry is kept and the callback never runs, yet the
        // sequence is returned.
        return static_cast<long>(seq);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The entry goes in before the request starts, since the reply may arrive on an io thread
        // before this returns.
        entry& e = m_entries[seq];
        e.session = session;
        e.kind = kind;
        e.user = p.user;
        e.callback = p.callback;
        e.state = std::make_shared<call_state>();
    }
    session->start(wjnet::kP2PServiceHost, wjnet::p2p_service_port(), "/StartP2P", text);
    return static_cast<long>(seq);
}

int CP2PServer::StopGetIPAndPort(long sequence)
{
    std::shared_ptr<wjnet::session_http> session;
    std::shared_ptr<call_state> state;
    int32_t p2p_seq = 0;
    std::string kind;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(sequence);
        if (it != m_entries.end()) {
            // The entry holds the session weakly; a session that has already ended yields null and
            // needs no cancel.
            session = it->second.session.lock();
            state = it->second.state;
            p2p_seq = it->second.p2p_seq;
            kind = it->second.kind;
            m_entries.erase(it);
        }
    }
    if (session)
        session->cancel();  // on its own io thread
    if (state) {
        // Taking the call mutex here from inside the callback would deadlock on the thread's own
        // lock.
        if (state->calling.load() == std::this_thread::get_id()) {
            state->removed = true;  // called from its own callback, which holds the call mutex
        } else {
            std::lock_guard<std::mutex> call(state->call);
            state->removed = true;
        }
    }
    // An unknown sequence, or one whose reply has given no p2p_seq yet, passes 0 and sends
    // nothing.
    stop_p2p(p2p_seq, kind);
    return 1;
}

void CP2PServer::stop_p2p(int p2p_seq, const std::string& kind)
{
    if (p2p_seq == 0 || kind.empty())
        return;
    Json::Value body;
    body["p2p_seq"] = p2p_seq;
    body["p2p_type"] = kind;
    body["log_msg"] = "sdk";
    try {
        // Sequence 0 makes the session skip its report, so this request's reply is never looked
        // up.
        auto session =
            std::make_shared<wjnet::session_http>(wj::io_service_pool::instance().get_io_service(), 0, kind);
        session->start(wjnet::kP2PServiceHost, wjnet::p2p_service_port(), "/StopP2P",
                       Json::writeString(Json::StreamWriterBuilder(), body));
    } catch (const std::exception&) {
    }
}

void CP2PServer::status_callback(const wjnet::res_info& result)
{
    p2p_lookup_callback callback = nullptr;
    std::shared_ptr<call_state> state;
    _P2P_INFO_ info{};
    bool stop_now = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(result.seq);
        if (it != m_entries.end() && it->second.callback) {
            // The p2p_seq is kept so that a later StopGetIPAndPort can stop this tunnel.
            if (result.status == 200 && result.p2p_seq != 0)
                it->second.p2p_seq = result.p2p_seq;
            callback = it->second.callback;
            state = it->second.state;
            info.user = it->second.user;
        } else if (it != m_entries.end()) {
            stop_now = true;
        } else {
            // With no entry, the caller stopped before the tunnel was known, so a tunnel the
            // service opened now is stopped at once.
            stop_now = result.status == 200 && result.p2p_seq != 0;
        }
    }
    if (stop_now)
        stop_p2p(result.p2p_seq, result.kind);
    if (!callback)
        return;
    info.mode = result.mode;
    info.vid = result.vid;
    info.pid = result.pid;
    info.gid = result.gid;
    info.protocol = result.protocol;
    // removed is read under the call mutex, so once StopGetIPAndPort has set it, no further call
    // reaches the callback.
    std::lock_guard<std::mutex> call(state->call);
    if (state->removed)
        return;
    state->calling.store(std::this_thread::get_id());
    callback(result.port, &info);
    state->calling.store(std::thread::id());
}
