#pragma once
// The stream key of a device logged in over its HTTP API: one POST
// "/API/Web/Get_Private_Key" within the login's session, answered with the
// key id and key that the owning service puts into its stream request. The
// key is handed on, never kept or logged here.
//
// Threads: get_private_key blocks its caller (a worker thread, never an io
// thread of the pool) until the request ends; stop may come from any thread
// and ends a blocked request, or keeps the next one from being asked when
// it comes first (until set_channel). The request goes through the
// login's HTTP-API request (HttpAPI/HttpApiRequest), a new one per
// set_channel. m_mutex guards m_channel, m_stopped and m_request (the
// request itself is thread-safe); it is never held while the client is
// waited for.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class DevConnection;

namespace wj {
class HttpApiRequest;
}

class GetPrivateKey {
public:
    explicit GetPrivateKey(DevConnection* connection);
    ~GetPrivateKey();
    GetPrivateKey(const GetPrivateKey&) = delete;
    GetPrivateKey& operator=(const GetPrivateKey&) = delete;

    // The owning service's channel; makes a new HTTP-API request.
    // Also clears a stop.
    void set_channel(unsigned channel);
    // True with the first key id and key of the reply when both are
    // non-empty. encryption and login_type are always written.
    bool get_private_key(std::string& id, std::string& key, bool& encryption, int& login_type);
    void stop();

    // The media port an inner stream client of this login connects to:
    // login_port, or the port a test set.
    static uint16_t inner_media_port(uint16_t login_port);
    // Tests: the inner stream clients of every service connect to this
    // port instead of the login's (0: the login's).
    static void set_inner_port_for_tests(uint16_t port);

private:
    DevConnection* m_connection;
    unsigned m_channel = 0;
    bool m_stopped = false;
    std::mutex m_mutex;
    std::shared_ptr<wj::HttpApiRequest> m_request;
};
