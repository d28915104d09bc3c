/*
 * Overwrites a secret string's whole buffer with OpenSSL, then empties it.
 */
#include "HttpAPI/Net/src/session/session_param.h"

#include <openssl/crypto.h>

void wipe_secret(std::string& text)
{
    if (text.capacity() != 0)
        OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}
