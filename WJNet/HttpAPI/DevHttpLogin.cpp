#include "HttpAPI/DevHttpLogin.h"

#include "DevConnection.h"

DevHttpLogin dev_http_login(const DevConnection& dev)
{
    DevHttpLogin s;
    std::string address;
    int port = 0;
    dev.GetHttpLoginInfo(s.cookie, s.token, address, port, s.tls, s.encryption, s.login_type);
    dev.http_client_login(s.login, address, port, s.login_type);
    return s;
}

bool dev_http_client_start(wj::http_client& client, const DevHttpLogin& settings)
{
    // Written before the login is handed to the io thread, which reads them
    // only for a request.
    client.cookie_ = settings.cookie;
    client.token_ = settings.token;
    return client.set_login_param(settings.login);
}
