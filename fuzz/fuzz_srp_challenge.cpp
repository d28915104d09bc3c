// The device's side of the SRP-6a login exchange as the client reads it:
// the challenge (B and the salt) and the device's proof. The input is a u16
// length, the challenge body of that length, and the proof body; each in an
// allocation of its own, so that a read past it shows. The client's private
// value is fixed, so that an input always takes the same path.
#include <cstdint>
#include <vector>

#include "HttpAPI/Net/src/message/srp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t n = data[0] | (data[1] << 8);
    if (n > size - 2)
        n = size - 2;
    const std::vector<uint8_t> challenge(data + 2, data + 2 + n);
    const std::vector<uint8_t> proof(data + 2 + n, data + size);

    static const unsigned char a[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    wj_srp6_client srp;
    srp.inject_private_value_for_test(a, sizeof(a));
    std::vector<uint8_t> body;
    if (!wjmsg::srp_begin(srp, "admin", "secret", body))
        return 0;
    if (wjmsg::srp_answer_challenge(srp, challenge.empty() ? nullptr : challenge.data(), challenge.size(), body) !=
        wjmsg::srp_step::ok)
        return 0;
    (void)wjmsg::srp_check_proof(srp, proof.empty() ? nullptr : proof.data(), proof.size());
    return 0;
}
