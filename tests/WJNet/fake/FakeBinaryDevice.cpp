/*
 * Plays the device end of a binary TCP protocol for tests, plus a small UDP echo peer. A
 * background thread in run accepts one connection at a time. serve then reads each message through
 * read_message, which takes plain, scrambled or enveloped forms, or reads packet frames through
 * read_packet_frame, and records what it gets in queues. handle answers each message: it runs the
 * SRP-6a handshake that sets the connection's key and IV, refuses or demands logins, calls a
 * scripted responder, or echoes the message back. Every reply passes through wrap, which encodes
 * it in the connection's current mode. m_mutex guards the socket, mode, key material and counters
 * that the test thread waits on through m_changed.
 */
#include "FakeBinaryDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "FakeBytes.h"

namespace wjfake {

namespace {

// Every blocking accept and read waits at most this long, so a stalled peer ends serve instead of
// hanging the test.
constexpr int kReadLimitMs = 60000;  // far above any normal exchange
// A length field above this counts as an error and drops the connection before the body buffer is
// allocated.
constexpr std::size_t kMaxBody = 16u * 1024u * 1024u;

// ---- the scrambler as a bit table ------------------------------------------
// Output byte o of a group (before its turn) takes its high nibble from
// kHigh[o] and its low nibble from kLow[o]; then it is turned left by
// kTurn[o] bits.
struct Nibble {
    // Index 0..3 of the byte within the four-byte group.
    int byte;
    // True selects bits 4..7 of that byte, false selects bits 0..3.
    bool high;
};
// The two tables name each of the eight input nibbles exactly once: kHigh takes 1-low, 3-low,
// 0-high and 2-low, and kLow takes 2-high, 0-low, 3-high and 1-high. The mapping is therefore a
// permutation of 32 bits, which is what lets apply_group undo it.
constexpr Nibble kHigh[4] = {{1, false}, {3, false}, {0, true}, {2, false}};
constexpr Nibble kLow[4] = {{2, true}, {0, false}, {3, true}, {1, true}};
constexpr int kTurn[4] = {1, 3, 5, 7};

struct GroupTable {
    int source[32];  // output bit -> input bit
    // Example: for o = 0 and j = 7, the nibble comes from kHigh[0] = {1, false}, so the source is
    // 8 + 0 + 3 = 11. Since kTurn[0] = 1, output bit (7 + 1) % 8 = 0 takes input bit 11.
    GroupTable()
    {
        for (int o = 0; o < 4; ++o)
            for (int j = 0; j < 8; ++j) {
                const Nibble n = j >= 4 ? kHigh[o] : kLow[o];
                // Adding kTurn before the modulo performs the left turn inside the output byte; j
                // & 3 picks the bit within the nibble.
                source[o * 8 + (j + kTurn[o]) % 8] = n.byte * 8 + (n.high ? 4 : 0) + (j & 3);
            }
    }
};
// Built once during static initialization and only read afterwards.
const GroupTable kTable;

void apply_group(uint8_t* b[4], bool inverse)
{
    // The inputs are copied out before any write, because the results go back into the same four
    // bytes.
    uint8_t in[4] = {*b[0], *b[1], *b[2], *b[3]};
    uint8_t out[4] = {0, 0, 0, 0};
    for (int o = 0; o < 32; ++o) {
        const int s = kTable.source[o];
        // The forward pass gathers output bit o from source s. The inverse scatters bit o back to
        // position s, which undoes the permutation exactly.
        if (!inverse) {
            if (in[s / 8] & (1 << (s % 8)))
                out[o / 8] = static_cast<uint8_t>(out[o / 8] | (1 << (o % 8)));
        } else {
            if (in[o / 8] & (1 << (o % 8)))
                out[s / 8] = static_cast<uint8_t>(out[s / 8] | (1 << (s % 8)));
        }
    }
    for (int i = 0; i < 4; ++i)
        *b[i] = out[i];
}

// ---- digests and ciphers ---------------------------------------------------
}  // namespace

// Feeds the parts to the hash in order and skips zero-length parts. The result is trimmed to the
// digest's real size, for example 20 bytes for SHA-1 or 32 for SHA-256.
std::vector<uint8_t> fake_digest(const EVP_MD* md, std::initializer_list<std::pair<const void*, std::size_t>> parts)
{
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, md, nullptr);
    for (const auto& p : parts)
        if (p.second)
            EVP_DigestUpdate(c, p.first, p.second);
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_DigestFinal_ex(c, out.data(), &n);
    EVP_MD_CTX_free(c);
    out.resize(n);
    return out;
}

// Two uppercase digits per byte, so {0x0A, 0xF3} gives "0AF3".
std::string fake_upper_hex(const uint8_t* p, std::size_t n)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// OFB turns AES into a keystream XOR, so this one in-place call both encrypts and decrypts. It
// uses the first 16 bytes of key and of iv.
void fake_aes128_ofb(uint8_t* p, std::size_t n, const uint8_t* key, const uint8_t* iv)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_ofb(), nullptr, key, iv);
    int out = 0;
    EVP_EncryptUpdate(c, p, &out, p, static_cast<int>(n));
    EVP_CIPHER_CTX_free(c);
}

namespace {

using DigestParts = std::initializer_list<std::pair<const void*, std::size_t>>;
// Short local names for the exported helpers above.
std::vector<uint8_t> digest(const EVP_MD* md, DigestParts parts) { return fake_digest(md, parts); }
std::string upper_hex(const uint8_t* p, std::size_t n) { return fake_upper_hex(p, n); }
void ofb(uint8_t* p, std::size_t n, const uint8_t* key, const uint8_t* iv) { fake_aes128_ofb(p, n, key, iv); }

// AES-256-GCM: in place, then IV and tag appended (out has n + 28 bytes).
void gcm_seal(uint8_t* p, std::size_t n, const uint8_t* key, const uint8_t* aad1, std::size_t l1, const uint8_t* aad2,
              std::size_t l2)
{
    // A fresh random IV on every seal; it travels in the output, so gcm_open needs only the key
    // and the AAD.
    uint8_t iv[12];
    RAND_bytes(iv, 12);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    // The 12-byte IV length must be set before the second init supplies key and IV.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(c, nullptr, nullptr, key, iv);
    int out = 0;
    // The AAD is authenticated in the order aad1 then aad2; gcm_open must pass both in the same
    // order or the tag fails.
    EVP_EncryptUpdate(c, nullptr, &out, aad1, static_cast<int>(l1));
    EVP_EncryptUpdate(c, nullptr, &out, aad2, static_cast<int>(l2));
    EVP_EncryptUpdate(c, p, &out, p, static_cast<int>(n));
    EVP_EncryptFinal_ex(c, p + n, &out);
    // GCM's final step emits no more ciphertext, so the IV is laid directly after the n cipher
    // bytes, and the 16-byte tag follows it.
    std::memcpy(p + n, iv, 12);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, p + n + 12);
    EVP_CIPHER_CTX_free(c);
}

bool gcm_open(uint8_t* p, std::size_t n, const uint8_t* key, const uint8_t* aad1, std::size_t l1, const uint8_t* aad2,
              std::size_t l2)
{
    // The input is cipher bytes plus 12 IV bytes plus 16 tag bytes, so 28 bytes or fewer leave no
    // ciphertext and are refused.
    if (n <= 28)
        return false;
    const std::size_t plain = n - 28;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(c, nullptr, nullptr, key, p + plain);
    int out = 0;
    EVP_DecryptUpdate(c, nullptr, &out, aad1, static_cast<int>(l1));
    EVP_DecryptUpdate(c, nullptr, &out, aad2, static_cast<int>(l2));
    EVP_DecryptUpdate(c, p, &out, p, static_cast<int>(plain));
    // The expected tag must be set before the final call, which compares it.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, p + plain + 12);
    // True only when the tag matches the AAD and ciphertext.
    const bool ok = EVP_DecryptFinal_ex(c, p + plain, &out) == 1;
    EVP_CIPHER_CTX_free(c);
    return ok;
}

// Until the container holds n entries, at most timeout_ms.
template <class C>
bool wait_count(std::mutex& m, std::condition_variable& cv, const C& c, std::size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m);
    // Returns false if the timeout passes while the size is still below n. Writers must change c
    // under m and then notify cv.
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return c.size() >= n; });
}

// Copies the container while holding the mutex, so the caller gets a consistent snapshot.
template <class C>
C copy_locked(std::mutex& m, const C& c)
{
    std::lock_guard<std::mutex> lock(m);
    return c;
}

bool is_login(uint16_t main)
{
    // Messages with these main codes skip the after_reply hook in serve and take the login
    // branches in handle.
    static const uint16_t kLogins[] = {31, 617, 619, 622, 624, 627, 629, 637};
    return std::find(std::begin(kLogins), std::end(kLogins), main) != std::end(kLogins);
}

// Lays out the 16-byte head at the same offsets read_message decodes: flags, second, status at 2,
// main at 4, sub at 6, body length at 8 and seq at 12.
std::vector<uint8_t> head_bytes(const BinaryMessage& m, std::size_t body_length)
{
    std::vector<uint8_t> h(16);
    h[0] = m.flags;
    h[1] = m.second;
    put16(&h[2], m.status);
    put16(&h[4], m.main);
    put16(&h[6], m.sub);
    put32(&h[8], static_cast<uint32_t>(body_length));
    put32(&h[12], m.seq);
    return h;
}

// A text field: a u32 length counting the NUL, then the text and its NUL.
bool take_text(const std::vector<uint8_t>& b, std::size_t& at, std::string& out)
{
    // Example: 03 00 00 00 'h' 'i' 00 yields "hi" and advances at by 7.
    if (at + 4 > b.size())
        return false;
    const uint32_t n = le32(&b[at]);
    at += 4;
    // A zero length, a length past the buffer, or a missing final NUL rejects the field.
    if (n == 0 || n > b.size() - at || b[at + n - 1] != 0)
        return false;
    out.assign(reinterpret_cast<const char*>(&b[at]), n - 1);
    at += n;
    return true;
}

}  // namespace

// Scrambles in place. Inputs under four bytes are byte-reversed with each byte turned left 3 bits;
// longer inputs pass through overlapping four-byte groups.
void fake_scramble(uint8_t* data, std::size_t n)
{
    if (!data || n == 0)
        return;
    if (n < 4) {
        std::vector<uint8_t> in(data, data + n);
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t v = in[n - 1 - i];
            data[i] = static_cast<uint8_t>((v << 3) | (v >> 5));
        }
        return;
    }
    // Groups start every three bytes, so each group shares its last byte with the next one and the
    // last groups wrap around the end. Example: for n = 5 the groups start at 0 and 3, and the
    // second covers bytes 3, 4, 0 and 1.
    for (std::size_t k = 0; k < n; k += 3) {
        uint8_t* b[4] = {&data[k], &data[(k + 1) % n], &data[(k + 2) % n], &data[(k + 3) % n]};
        apply_group(b, false);
    }
}

// Inverse of fake_scramble. The short case reverses the bytes again and turns each right 3 bits.
void fake_unscramble(uint8_t* data, std::size_t n)
{
    if (!data || n == 0)
        return;
    if (n < 4) {
        std::vector<uint8_t> in(data, data + n);
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t v = in[n - 1 - i];
            data[i] = static_cast<uint8_t>((v >> 3) | (v << 5));
        }
        return;
    }
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < n; k += 3)
        starts.push_back(k);
    // The groups overlap, so they must be undone in reverse order of application, from the last
    // start back to 0.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        const std::size_t k = *it;
        uint8_t* b[4] = {&data[k], &data[(k + 1) % n], &data[(k + 2) % n], &data[(k + 3) % n]};
        apply_group(b, true);
    }
}

// ---- SRP-6a server side (RFC 5054, 1024-bit group) -------------------------
struct FakeBinaryDevice::Srp {
    // The BN_CTX is shared by every modular operation in start.
    BN_CTX* ctx = BN_CTX_new();
    // N is parsed from hex in the constructor, A comes from the client, and s is built in start.
    // Each BIGNUM is freed in the destructor.
    BIGNUM *N = nullptr, *g = BN_new(), *v = BN_new(), *b = BN_new(), *B = BN_new(), *A = nullptr, *S = BN_new(),
           *s = nullptr;
    // Hex texts sent back to the client, plus the identity hashed into M1.
    std::string salt_text, B_text, identity;
    // Byte length of N; pad left-fills every value to this width.
    std::size_t n_bytes = 0;

    Srp()
    {
        // BN_hex2bn allocates N because it starts out null.
        BN_hex2bn(&N,
                  "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D3383B4813D692C6E0"
                  "E0D5D8E250B98BE48E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
                  "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3");
        BN_set_word(g, 2);
        n_bytes = static_cast<std::size_t>(BN_num_bytes(N));
    }
    ~Srp()
    {
        BN_CTX_free(ctx);
        for (BIGNUM* x : {N, g, v, b, B, A, S, s})
            BN_free(x);
    }
    // Big-endian bytes left-padded with zeros to the width of N.
    std::vector<uint8_t> pad(const BIGNUM* x) const
    {
        std::vector<uint8_t> o(n_bytes);
        BN_bn2binpad(x, o.data(), static_cast<int>(n_bytes));
        return o;
    }
    // Big-endian bytes with no leading zeros.
    static std::vector<uint8_t> raw(const BIGNUM* x)
    {
        std::vector<uint8_t> o(static_cast<std::size_t>(BN_num_bytes(x)));
        BN_bn2bin(x, o.data());
        return o;
    }
    static BIGNUM* from(const std::vector<uint8_t>& d) { return BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr); }

    // Step 1 on the device: the verifier of (identity, password), the salt
    // (given, or drawn) and a fresh b, and B = k v + g^b.
    bool start(const std::string& I, const std::string& P, const std::string& A_text,
               const std::vector<uint8_t>& given_salt)
    {
        identity = I;
        // BN_hex2bn returns the number of hex digits it parsed, so an empty, partly numeric or
        // trailing-junk A is refused.
        if (BN_hex2bn(&A, A_text.c_str()) != static_cast<int>(A_text.size()))
            return false;
        uint8_t salt[16], bb[32];
        // Only a configured salt of exactly 16 bytes is used; anything else draws a random one.
        if (given_salt.size() == sizeof(salt))
            std::copy(given_salt.begin(), given_salt.end(), salt);
        else
            RAND_bytes(salt, 16);
        RAND_bytes(bb, 32);
        // The text keeps all 16 bytes; the exchange takes the salt as the
        // number it spells, so x hashes its bytes without leading zeros.
        salt_text = upper_hex(salt, 16);
        s = BN_bin2bn(salt, 16, nullptr);
        BN_bin2bn(bb, 32, b);
        // x = SHA1(salt number | SHA1(I ":" P)), and then v = g^x mod N.
        const auto inner = digest(EVP_sha1(), {{I.data(), I.size()}, {":", 1}, {P.data(), P.size()}});
        const auto salt_number = raw(s);
        BIGNUM* x = from(digest(EVP_sha1(), {{salt_number.data(), salt_number.size()}, {inner.data(), inner.size()}}));
        BN_mod_exp(v, g, x, N, ctx);
        BN_free(x);
        const auto nb = raw(N), pg = pad(g);
        // k = SHA1(N | PAD(g)). Raw N already has the full width of N, so only g needs padding.
        BIGNUM* k = from(digest(EVP_sha1(), {{nb.data(), nb.size()}, {pg.data(), pg.size()}}));
        BIGNUM *kv = BN_new(), *gb = BN_new();
        BN_mod_mul(kv, k, v, N, ctx);
        BN_mod_exp(gb, g, b, N, ctx);
        // B = (k*v + g^b) mod N; its unpadded uppercase hex is what handle sends to the client.
        BN_mod_add(B, kv, gb, N, ctx);
        BN_free(k);
        BN_free(kv);
        BN_free(gb);
        B_text = upper_hex(raw(B).data(), raw(B).size());
        // S = (A v^u)^b mod N.
        const auto pa = pad(A), pb = pad(B);
        // u = SHA1(PAD(A) | PAD(B)), with both values padded to the width of N.
        BIGNUM* u = from(digest(EVP_sha1(), {{pa.data(), pa.size()}, {pb.data(), pb.size()}}));
        BIGNUM *vu = BN_new(), *avu = BN_new();
        BN_mod_exp(vu, v, u, N, ctx);
        BN_mod_mul(avu, A, vu, N, ctx);
        BN_mod_exp(S, avu, b, N, ctx);
        BN_free(u);
        BN_free(vu);
        BN_free(avu);
        return true;
    }
    // M1 = SHA1((H(N) xor H(g)) | H(I) | PAD(s) | PAD(A) | PAD(B) | PAD(S)). Here the salt is
    // padded to the width of N, unlike in x.
    std::vector<uint8_t> m1() const
    {
        const auto hn = digest(EVP_sha1(), {{raw(N).data(), raw(N).size()}});
        const auto gr = raw(g);
        const auto hg = digest(EVP_sha1(), {{gr.data(), gr.size()}});
        // SHA-1 digests are 20 bytes long, so the XOR runs over all of them.
        std::vector<uint8_t> x(20);
        for (int i = 0; i < 20; ++i)
            x[i] = static_cast<uint8_t>(hn[i] ^ hg[i]);
        const auto hi = digest(EVP_sha1(), {{identity.data(), identity.size()}});
        const auto ps = pad(s), pa = pad(A), pb = pad(B), pS = pad(S);
        return digest(EVP_sha1(), {{x.data(), 20},
                                   {hi.data(), hi.size()},
                                   {ps.data(), ps.size()},
                                   {pa.data(), pa.size()},
                                   {pb.data(), pb.size()},
                                   {pS.data(), pS.size()}});
    }
    // M2 = SHA1(PAD(A) | PAD(M1) | PAD(S)). M1 is first read as a number, so its leading zero
    // bytes are dropped before padding.
    std::vector<uint8_t> m2(const std::vector<uint8_t>& m1_bytes) const
    {
        BIGNUM* m = from(m1_bytes);
        const auto pa = pad(A), pm = pad(m), pS = pad(S);
        BN_free(m);
        return digest(EVP_sha1(), {{pa.data(), pa.size()}, {pm.data(), pm.size()}, {pS.data(), pS.size()}});
    }
};

// Strips leading zero bytes, as the proofs travel as numbers.
static std::string number_text(const std::vector<uint8_t>& d)
{
    // At least one byte is kept, so {00, 00, 1F} gives "1F" and {00} gives "00".
    std::size_t i = 0;
    while (i + 1 < d.size() && d[i] == 0)
        ++i;
    return upper_hex(d.data() + i, d.size() - i);
}

FakeBinaryDevice::FakeBinaryDevice(FakeBinaryConfig config) : m_cfg(std::move(config))
{
    // The accept thread starts at once and reads m_cfg and the listener, so those must be fully
    // built before this line.
    m_thread = std::thread([this] { run(); });
}

FakeBinaryDevice::~FakeBinaryDevice()
{
    // Set first so run and serve leave their loops once the blocked calls below return.
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Shutting down the live connection and the listener wakes any blocked read or accept in
        // the thread.
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    ::shutdown(m_listener.fd(), SHUT_RDWR);
    m_thread.join();
    // Deleted only after the join, because handle on the thread uses m_srp.
    delete m_srp;
}

void FakeBinaryDevice::run()
{
    while (!m_stop) {
        // A timeout returns a negative fd, and the loop simply checks m_stop again.
        const int fd = m_listener.accept_for(kReadLimitMs);
        if (fd < 0)
            continue;
        if (m_stop) {
            ::close(fd);
            break;
        }
        {
            // All per-connection protocol state starts over: plain mode, no demand sent, envelope
            // counter 0, no key or IV.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fd = fd;
            m_mode = 0;
            m_demanded = false;
            m_envelope_counter = 0;
            m_key.clear();
            m_iv.clear();
            m_first_bytes.clear();
        }
        // Each new connection starts reading messages even if the previous one had switched to
        // packet frames.
        m_packet_mode = false;
        ++m_connections;
        m_changed.notify_all();
        serve(fd);
        // The client's end: nothing but the end of the stream is left to read.
        char byte;
        // A non-blocking peek after serve ends. 0 means the client closed its end; an error other
        // than would-block is also counted as a client close. Would-block means the client was
        // still connected.
        const ssize_t left = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        const bool client_closed = left == 0 || (left < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fd = -1;
            if (client_closed)
                ++m_client_closes;
        }
        m_changed.notify_all();
        ::close(fd);
    }
}

// Waits until run has accepted a connection and set m_fd.
bool FakeBinaryDevice::wait_connected(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_fd >= 0; });
}

// Waits until at least n connections have ended with the client side closed, as judged in run.
bool FakeBinaryDevice::wait_client_closes(int n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this, n] { return m_client_closes >= n; });
}

// Shutdown rather than close, so run still owns and closes the descriptor after serve sees the end
// of stream.
void FakeBinaryDevice::close_connection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

// Holding the lock orders writes from the test thread and the serve thread and keeps m_fd from
// changing underneath.
bool FakeBinaryDevice::write(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0 && write_all(m_fd, bytes.data(), bytes.size());
}

bool FakeBinaryDevice::send_raw(const std::vector<uint8_t>& bytes) { return write(bytes); }

void FakeBinaryDevice::serve(int fd)
{
    bool first = true;
    while (!m_stop) {
        // Once in packet mode, the connection carries only packet frames until it ends.
        if (m_cfg.packet_stream || m_packet_mode) {
            if (!read_packet_frame(fd))
                return;
            continue;
        }
        BinaryMessage m;
        std::vector<uint8_t> raw_first;
        bool is_frame = false;
        BinaryFrame frame;
        // The debug preamble may come before the first message.
        if (first) {
            uint8_t peek[8];
            // MSG_WAITALL with MSG_PEEK waits until 8 bytes are present without consuming them, so
            // a normal head is still fully read by read_message.
            const ssize_t got = ::recv(fd, peek, 8, MSG_PEEK | MSG_WAITALL);
            if (got == 8 && std::memcmp(peek, "WJP2PMSG", 8) == 0) {
                uint8_t pre[12];
                if (!read_exact(fd, pre, 12, kReadLimitMs))
                    return;
                // The 12-byte preamble is the 8-byte marker followed by a u32 text length. The
                // text must be 1..4096 bytes and end in a NUL.
                const uint32_t n = le32(pre + 8);
                if (n == 0 || n > 4096) {
                    ++m_errors;
                    return;
                }
                std::vector<uint8_t> text(n);
                if (!read_exact(fd, text.data(), n, kReadLimitMs) || text[n - 1] != 0) {
                    ++m_errors;
                    return;
                }
                raw_first.insert(raw_first.end(), pre, pre + 12);
                raw_first.insert(raw_first.end(), text.begin(), text.end());
            }
        }
        // raw_first already holds any preamble, and read_message appends the first message to it.
        if (!read_message(fd, m, raw_first, is_frame, frame))
            return;
        // Only the first message's bytes are kept, and they are published under the lock for
        // first_bytes.
        if (first) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_first_bytes = raw_first;
        }
        first = false;
        // Media frames that arrive in envelopes are queued as frames and never reach handle.
        if (is_frame) {
            m_frames.push(std::move(frame));
            continue;
        }
        m.received = std::chrono::steady_clock::now();
        m_messages.push(m);
        handle(m);
        // handle may set m_raw_expected. That many unframed bytes then follow the reply; they are
        // read and appended to m_raw. exchange(0) clears the request for the next message.
        if (const std::size_t n = m_raw_expected.exchange(0)) {
            std::vector<uint8_t> raw(n);
            if (!read_exact(fd, raw.data(), n, kReadLimitMs))
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_raw.insert(m_raw.end(), raw.begin(), raw.end());
            }
            m_changed.notify_all();
        }
        // A configured main switches the connection to packet frames after the reply, except when
        // the connection is in mode 4.
        if (m_cfg.packets_after.count(m.main) && m_mode != 4)
            m_packet_mode = true;
        // The hook runs after the reply, but not for SRP messages (main 10000) or logins.
        if (m_cfg.after_reply && m.main != 10000 && !is_login(m.main))
            m_cfg.after_reply(m, *this);
    }
}

// Waits until at least n unframed bytes have been collected.
bool FakeBinaryDevice::wait_raw(std::size_t n, int timeout_ms)
{
    return wait_count(m_mutex, m_changed, m_raw, n, timeout_ms);
}

std::vector<uint8_t> FakeBinaryDevice::raw_bytes() const { return copy_locked(m_mutex, m_raw); }

// A bitwise CRC update: each byte is XORed in, then eight steps shift right and fold in 0xEDB88320
// whenever the dropped bit was 1. Pass the previous result as crc to continue over several pieces.
uint32_t fake_upgrade_crc(uint32_t crc, const uint8_t* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return crc;
}

// Reads one message in whatever form it comes: plain, scrambled (flag
// bits 2), or an envelope (main 10003) of the connection's mode.
bool FakeBinaryDevice::read_message(int fd, BinaryMessage& out, std::vector<uint8_t>& raw_first, bool& is_frame,
                                    BinaryFrame& frame)
{
    // Room for the 16-byte head plus the largest extension, 252 bytes.
    uint8_t head[16 + 252];
    if (!read_exact(fd, head, 16, kReadLimitMs))
        return false;
    // The top six bits of the flags byte give the extension length, always a multiple of 4.
    const std::size_t ext = head[0] & 0xFC;
    if (!read_exact(fd, head + 16, ext, kReadLimitMs))
        return false;
    // Low bits 2 mark scrambling. Bytes 0 and 1 stay plain, so the flags can be read before the
    // rest of the head is unscrambled as one run of 14 + ext bytes.
    const bool scrambled = (head[0] & 3) == 2;
    if (scrambled)
        fake_unscramble(head + 2, 14 + ext);
    const uint32_t length = le32(head + 8);
    // The length sits in the scrambled part, so it is read only after unscrambling.
    if (length > kMaxBody) {
        ++m_errors;
        return false;
    }
    std::vector<uint8_t> body(length);
    if (!read_exact(fd, body.data(), length, kReadLimitMs))
        return false;
    // Appending stops once 4096 bytes are collected, but the append that crosses the limit is kept
    // whole.
    if (raw_first.size() < 4096) {
        std::vector<uint8_t> h(head, head + 16 + ext);
        raw_first.insert(raw_first.end(), h.begin(), h.end());
        raw_first.insert(raw_first.end(), body.begin(), body.end());
    }
    // The body is unscrambled as a separate run, the same way wrap scrambles it.
    if (scrambled && length)
        fake_unscramble(body.data(), length);
    out.flags = head[0];
    out.second = head[1];
    out.status = le16(head + 2);
    out.main = le16(head + 4);
    out.sub = le16(head + 6);
    out.seq = le32(head + 12);
    out.ext.assign(head + 16, head + 16 + ext);
    out.body = body;
    out.wire_mode = scrambled ? 1 : 0;
    // One scrambled message puts the connection in mode 1, so wrap scrambles every later reply.
    if (scrambled) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mode = 1;
    }
    if (out.main != 10003)
        return true;

    // An envelope: a 272-byte block shows its tag in plain; otherwise, on
    // a connection in mode 2, the 400-byte block is encrypted.
    if (ext != 0) {
        // An envelope must have no extension; only its 16-byte head is used as AAD.
        ++m_errors;
        return false;
    }
    std::vector<uint8_t> outer(head, head + 16);
    std::vector<uint8_t> inner;
    uint32_t block_mode = 0;
    bool encrypted = false;
    // The 272-byte block holds its size at 0, the outer seq at 4, the encrypted length at 8 (0
    // means plain), the tag at 16 and the mode word at 24.
    if (length >= 272 && std::memcmp(&body[16], "TEDDV1  ", 8) == 0) {
        const uint32_t n = le32(&body[0]);
        const uint32_t enc = le32(&body[8]);
        block_mode = le32(&body[24]);
        // Example: a 100-byte inner message sealed gives enc = 128 and a body length of 400, so
        // enc equals length - 272.
        if (n != 272 || (enc != 0 && enc != length - 272) || le32(&body[4]) != out.seq) {
            ++m_errors;
            return false;
        }
        if (enc != 0) {
            // Decryption needs a 32-byte key, set only after a finished SRP exchange. The AAD is
            // the outer head and then the 272-byte block, matching wrap and send_frame_envelope.
            if (m_key.size() < 32 ||
                !gcm_open(&body[272], enc, m_key.data(), outer.data(), 16, body.data(), 272)) {
                ++m_errors;
                return false;
            }
            // The plaintext is the ciphertext length minus the 28 bytes of IV and tag.
            inner.assign(body.begin() + 272, body.begin() + 272 + (enc - 28));
            encrypted = true;
        } else {
            inner.assign(body.begin() + 272, body.end());
        }
    } else if (m_mode == 2 && m_key.size() >= 16) {
        // Mode 2 encrypts the whole body, block included, with OFB under the SRP key and IV.
        ofb(body.data(), length, m_key.data(), m_iv.data());
        const uint32_t n = le32(&body[0]);
        // The block holds 400 at 0 and the outer seq at 4. A length of at least 416 guarantees an
        // inner head of 16 bytes.
        if (n != 400 || length < 416 || le32(&body[4]) != out.seq) {
            ++m_errors;
            return false;
        }
        inner.assign(body.begin() + 400, body.end());
        // The check value is SHA-1 over block bytes 0..7, block bytes 144..399 and the inner
        // message, stored at offset 8 as 40 uppercase hex digits plus a NUL. That is why the
        // compare covers 41 bytes.
        const auto md = digest(EVP_sha1(), {{body.data(), 8}, {&body[144], 256}, {inner.data(), inner.size()}});
        const std::string text = upper_hex(md.data(), md.size());
        if (std::memcmp(&body[8], text.c_str(), 41) != 0) {
            ++m_errors;
            return false;
        }
        block_mode = 2;
        encrypted = true;
    } else {
        ++m_errors;
        return false;
    }
    // Any envelope in another form, or mode-2 traffic before a key exists, is an error.
    if (inner.size() < 16) {
        ++m_errors;
        return false;
    }
    const std::size_t iext = inner[0] & 0xFC;
    const uint32_t ilen = le32(&inner[8]);
    // The inner message must be unscrambled, and its stated length must exactly fill what remains.
    if (16 + iext + ilen != inner.size() || (inner[0] & 3) != 0) {
        ++m_errors;
        return false;
    }
    const uint16_t imain = le16(&inner[4]);
    // A media frame envelope: an inner head of main 0 around one frame.
    if (imain == 0 && ilen >= 40 && le32(&inner[16 + iext + 12]) + 40 == ilen) {
        is_frame = true;
        frame.frame.assign(inner.begin() + 16 + iext, inner.end());
        frame.enveloped = true;
        frame.encrypted = encrypted;
        frame.mode_word = block_mode;
        return true;
    }
    // The outer seq is kept in envelope_seq, and the head fields are replaced by the inner
    // message's.
    out.envelope_seq = out.seq;
    out.flags = inner[0];
    out.second = inner[1];
    out.status = le16(&inner[2]);
    out.main = imain;
    out.sub = le16(&inner[6]);
    out.seq = le32(&inner[12]);
    out.ext.assign(inner.begin() + 16, inner.begin() + 16 + iext);
    out.body.assign(inner.begin() + 16 + iext, inner.end());
    // Mode-2 blocks report wire mode 2. Every 272-byte block reports 4, whatever its mode word
    // says.
    out.wire_mode = block_mode == 2 ? 2 : 4;
    return true;
}

bool FakeBinaryDevice::read_packet_frame(int fd)
{
    std::vector<uint8_t> frame;
    uint16_t count = 0;
    for (uint16_t index = 0;; ++index) {
        uint8_t h[12];
        if (!read_exact(fd, h, 12, kReadLimitMs))
            return false;
        // Packet head: flags at 0, type at 1, packet count at 2, frame number at 4, index at 8 and
        // payload size at 10.
        const uint16_t n = le16(h + 2), i = le16(h + 8), size = le16(h + 10);
        // A type-6 packet counts as a heartbeat only in first position, and only if all its other
        // bytes are zero.
        if (index == 0 && h[1] == 6) {
            // A heartbeat: a bare head, every other byte 0.
            if (std::any_of(h + 2, h + 12, [](uint8_t b) { return b != 0; }) || h[0] != 0) {
                ++m_errors;
                return false;
            }
            m_heartbeats.push(std::chrono::steady_clock::now());
            return true;
        }
        // The first packet fixes the count that every later packet must repeat.
        if (index == 0)
            count = n;
        // Data packets need type 0, indexes in order from 0 and a payload of 1..1400 bytes.
        if (h[0] != 0 || h[1] != 0 || n != count || i != index || size > 1400 || size == 0) {
            ++m_errors;
            return false;
        }
        const std::size_t at = frame.size();
        frame.resize(at + size);
        if (!read_exact(fd, &frame[at], size, kReadLimitMs))
            return false;
        // Every packet before the last must be full. Example: a 3000-byte frame arrives as 1400,
        // 1400 and 200 bytes.
        if (index + 1 < count && size != 1400) {
            ++m_errors;
            return false;
        }
        if (index + 1 == count)
            break;
    }
    // The joined frame must pass the same 40-byte header length check as an enveloped frame.
    if (frame.size() < 40 || le32(&frame[12]) + 40 != frame.size()) {
        ++m_errors;
        return false;
    }
    BinaryFrame f;
    f.frame = std::move(frame);
    m_frames.push(std::move(f));
    return true;
}

// Wraps a plain message (head, extension, body) in the connection's mode.
std::vector<uint8_t> FakeBinaryDevice::wrap(std::vector<uint8_t> msg)
{
    // msg must already hold a complete plain head. The caller holds m_mutex, because this reads
    // the mode and key and advances the envelope counter.
    const std::size_t ext = msg[0] & 0xFC;
    const std::size_t body = msg.size() - 16 - ext;
    // Mode 1 sets the scramble bits and scrambles the head from byte 2 and the body as two runs,
    // mirroring read_message.
    if (m_mode == 1) {
        msg[0] = static_cast<uint8_t>((msg[0] & 0xFC) | 2);
        fake_scramble(&msg[2], 14 + ext);
        if (body)
            fake_scramble(&msg[16 + ext], body);
        return msg;
    }
    // Modes other than 1, 2 and 4 send the message unchanged.
    if (m_mode != 2 && m_mode != 4)
        return msg;
    // The counter starts at 1 on each connection and is written both as the outer seq and into the
    // block, which read_message checks for equality.
    const uint32_t counter = ++m_envelope_counter;
    std::vector<uint8_t> out(16);
    // Flags stay 0, so the envelope has no extension.
    out[4] = 0x13;
    out[5] = 0x27;  // 10003
    put32(&out[12], counter);
    if (m_mode == 2) {
        std::vector<uint8_t> block(400, 0);
        put32(&block[0], 400);
        put32(&block[4], counter);
        // The hash is taken while bytes 8..47 are still zero. Those bytes lie outside the hashed
        // ranges anyway.
        const auto md = digest(EVP_sha1(), {{block.data(), 8}, {&block[144], 256}, {msg.data(), msg.size()}});
        const std::string text = upper_hex(md.data(), md.size());
        std::memcpy(&block[8], text.c_str(), 41);
        block.insert(block.end(), msg.begin(), msg.end());
        // The whole 400-byte block and the message are encrypted together, so the envelope body is
        // 400 + msg.size() bytes.
        ofb(block.data(), block.size(), m_key.data(), m_iv.data());
        put32(&out[8], static_cast<uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
        return out;
    }
    std::vector<uint8_t> block(272, 0);
    put32(&block[0], 272);
    put32(&block[4], counter);
    // The encrypted length counts the message plus 28 bytes of IV and tag; the body totals 272 +
    // msg.size() + 28.
    put32(&block[8], static_cast<uint32_t>(msg.size() + 28));
    std::memcpy(&block[16], "TEDDV1  ", 8);
    put32(&block[24], 4);
    // Byte 28 carries the configured last-part flag; read_message does not check it.
    block[28] = m_cfg.last_part ? 1 : 0;
    put32(&out[8], static_cast<uint32_t>(272 + msg.size() + 28));
    const std::size_t at = block.size();
    block.insert(block.end(), msg.begin(), msg.end());
    block.resize(block.size() + 28);
    // The outer head and the block are completed before sealing, because both serve as AAD.
    gcm_seal(&block[at], msg.size(), m_key.data(), out.data(), 16, block.data(), 272);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

bool FakeBinaryDevice::reply(const BinaryMessage& request, uint16_t status, const std::vector<uint8_t>& ext,
                             const std::vector<uint8_t>& body)
{
    BinaryMessage h = request;
    // The flags byte is set to the extension length, so ext must be a multiple of 4 no larger than
    // 252 to keep the scramble bits clear.
    h.flags = static_cast<uint8_t>(ext.size());
    h.status = status;
    std::vector<uint8_t> msg = head_bytes(h, body.size());
    msg.insert(msg.end(), ext.begin(), ext.end());
    msg.insert(msg.end(), body.begin(), body.end());
    std::vector<uint8_t> wire;
    {
        // wrap runs under the lock, which is released before write takes it again; std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        wire = wrap(std::move(msg));
    }
    return write(wire);
}

// Sends an unsolicited message built from default fields, encoded in the connection's current mode
// like any reply.
bool FakeBinaryDevice::send_message(uint16_t main, uint16_t sub, uint16_t status, const std::vector<uint8_t>& body,
                                    uint32_t seq)
{
    BinaryMessage m;
    m.main = main;
    m.sub = sub;
    m.seq = seq;
    return reply(m, status, {}, body);
}

void FakeBinaryDevice::handle(const BinaryMessage& m)
{
    // SRP step 1. The body is a u32 total length, the text A and the text identity, with nothing
    // after them.
    if (m.main == 10000 && m.sub == 10001) {
        std::size_t at = 0;
        std::string A, I;
        if (m.body.size() < 4 || le32(m.body.data()) != m.body.size() || !(at = 4, take_text(m.body, at, A)) ||
            !take_text(m.body, at, I) || at != m.body.size()) {
            ++m_errors;
            close_connection();
            return;
        }
        // Each start message replaces any earlier handshake state.
        delete m_srp;
        m_srp = new Srp;
        // The client must present, as its identity, the uppercase hex SHA-256 of the configured
        // user.
        const auto uh = digest(EVP_sha256(), {{m_cfg.user.data(), m_cfg.user.size()}});
        const std::string want_identity = upper_hex(uh.data(), uh.size());
        if (I != want_identity || !m_srp->start(I, m_cfg.password, A, m_cfg.srp_salt)) {
            ++m_errors;
            close_connection();
            return;
        }
        // A configured status replies at once with an empty body, so the exchange goes no further.
        if (m_cfg.srp_start_status) {
            reply(m, m_cfg.srp_start_status, {}, {});
            return;
        }
        // Reply body: four zero bytes, a u32 length of the B text counting its NUL, the B text and
        // its NUL, four zero bytes, and then the salt text with its NUL.
        std::vector<uint8_t> body(8);
        put32(&body[4], static_cast<uint32_t>(m_srp->B_text.size() + 1));
        body.insert(body.end(), m_srp->B_text.begin(), m_srp->B_text.end());
        body.push_back(0);
        body.resize(body.size() + 4);
        body.insert(body.end(), m_srp->salt_text.begin(), m_srp->salt_text.end());
        body.push_back(0);
        reply(m, 0, {}, body);
        return;
    }
    // SRP step 2. It is valid only after step 1, and the body is a u32 total length followed by
    // the text M1.
    if (m.main == 10000 && m.sub == 10002) {
        std::size_t at = 4;
        std::string M1;
        if (!m_srp || m.body.size() < 4 || le32(m.body.data()) != m.body.size() || !take_text(m.body, at, M1) ||
            at != m.body.size()) {
            ++m_errors;
            close_connection();
            return;
        }
        const auto m1 = m_srp->m1();
        // M1 is compared as unpadded uppercase hex. A mismatch refuses the proof with the
        // configured status and installs no key.
        if (M1 != number_text(m1)) {
            reply(m, m_cfg.proof_refusal, {}, {});
            return;
        }
        std::string M2 = number_text(m_srp->m2(m1));
        // For tests, character 3 is switched between A and B so the client's M2 check fails.
        if (m_cfg.tamper_m2)
            M2[3] = M2[3] == 'A' ? 'B' : 'A';
        std::vector<uint8_t> body(8);
        body.insert(body.end(), M2.begin(), M2.end());
        body.push_back(0);
        // The proof reply goes out before the key and mode change, so it is still encoded in the
        // old mode.
        reply(m, 0, {}, body);
        // Key material: S's bytes; IV material: S's text read backwards.
        const auto S = Srp::raw(m_srp->S);
        std::lock_guard<std::mutex> lock(m_mutex);
        // The key is S's bytes followed by zeros, 1024 bytes in all, enough for the 16-byte OFB
        // key or the 32-byte GCM key.
        m_key.assign(1024, 0);
        std::copy(S.begin(), S.end(), m_key.begin());
        m_iv.assign(1024, 0);
        // The IV takes S's bytes in reverse with their nibbles swapped; for example, a last byte
        // of 0x12 makes m_iv[0] = 0x21.
        for (std::size_t i = 0; i < S.size(); ++i) {
            const uint8_t v = S[S.size() - 1 - i];
            m_iv[i] = static_cast<uint8_t>((v << 4) | (v >> 4));
        }
        m_mode = static_cast<int>(m_cfg.demand_mode);
        ++m_srp_done;
        return;
    }
    // Mains listed as silent are recorded but get no reply.
    if (m_cfg.silent.count(m.main))
        return;
    if (is_login(m.main) && m_cfg.login_refusal) {
        reply(m, m_cfg.login_refusal, {}, {});
        return;
    }
    // The first login on a plain or scrambled connection gets status 10000 with the demanded mode
    // at offset 4. m_demanded limits this to once per connection.
    if (is_login(m.main) && m_cfg.demand_mode != 0 && !m_demanded && m.wire_mode < 2) {
        m_demanded = true;
        std::vector<uint8_t> body(8);
        put32(&body[4], m_cfg.demand_mode);
        reply(m, 10000, {}, body);
        return;
    }
    if (is_login(m.main)) {
        // User and password fields (36 bytes each) after the head.
        const bool anonymous = m.body.size() >= 72 &&
                               std::all_of(m.body.begin(), m.body.begin() + 72, [](uint8_t b) { return b == 0; });
        if (anonymous && m_cfg.legacy_refusal) {
            reply(m, m_cfg.legacy_refusal, {}, {});
            return;
        }
        // When no login body is configured, the login falls through to the echo at the end.
        if (!m_cfg.login_body.empty()) {
            reply(m, 0, {}, m_cfg.login_body);
            return;
        }
    } else {
        BinaryResponder responder;
        {
            // The responder is copied under the lock and called without it, so it can call write
            // or other locked methods.
            std::lock_guard<std::mutex> lock(m_mutex);
            responder = m_responder;
        }
        std::vector<ScriptedReply> replies;
        if (responder && responder(m, replies)) {
            for (const ScriptedReply& r : replies) {
                BinaryMessage h = m;
                // A negative main or sub keeps the request's value; the request's seq is kept
                // either way.
                if (r.main >= 0)
                    h.main = static_cast<uint16_t>(r.main);
                if (r.sub >= 0)
                    h.sub = static_cast<uint16_t>(r.sub);
                reply(h, r.status, {}, r.body);
            }
            return;
        }
    }
    // Default: the request is echoed with its extension and body, under the configured status.
    reply(m, m_cfg.reply_status, m.ext, m.body);
}

bool FakeBinaryDevice::send_packets(const std::vector<uint8_t>& frame, uint32_t frame_no, std::size_t max_packets)
{
    // The packet count is rounded up. The header always states the full count, even when
    // max_packets truncates the send, for example two packets of a three-packet frame. An empty
    // frame sends no packets.
    const std::size_t count = (frame.size() + 1399) / 1400;
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < std::min(count, max_packets); ++i) {
        // The last packet carries the remainder, for example 200 bytes of a 3000-byte frame.
        const std::size_t size = std::min<std::size_t>(1400, frame.size() - i * 1400);
        uint8_t h[12] = {0};
        put16(h + 2, static_cast<uint16_t>(count));
        put32(h + 4, frame_no);
        put16(h + 8, static_cast<uint16_t>(i));
        put16(h + 10, static_cast<uint16_t>(size));
        out.insert(out.end(), h, h + 12);
        out.insert(out.end(), frame.begin() + static_cast<long>(i * 1400),
                   frame.begin() + static_cast<long>(i * 1400 + size));
    }
    return write(out);
}

// Sends a bare 12-byte head carrying only a type; read_packet_frame takes type 6 in this form as a
// heartbeat.
bool FakeBinaryDevice::send_control_packet(uint8_t type)
{
    std::vector<uint8_t> h(12, 0);
    h[1] = type;
    return write(h);
}

// Sends a single packet with count 1, index 0 and the payload size at offset 10.
bool FakeBinaryDevice::send_typed_packet(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(12, 0);
    out[1] = type;
    put16(&out[2], 1);
    put16(&out[10], static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return write(out);
}

bool FakeBinaryDevice::send_frame_envelope(const std::vector<uint8_t>& frame, bool encrypt, uint32_t mode_word)
{
    std::vector<uint8_t> out(16 + 272 + 16);
    std::vector<uint8_t> inner(16);
    // The inner head is main 0 with seq 7 around the frame, which is the form read_message
    // recognises as a media frame.
    put32(&inner[8], static_cast<uint32_t>(frame.size()));
    put32(&inner[12], 7);
    inner.insert(inner.end(), frame.begin(), frame.end());
    // The body is the block plus the inner message, plus 28 bytes of IV and tag when encrypting.
    const std::size_t body = 272 + inner.size() + (encrypt ? 28 : 0);
    out.assign(16 + 272, 0);
    out[4] = 0x13;
    out[5] = 0x27;
    put32(&out[8], static_cast<uint32_t>(body));
    put32(&out[12], 1);
    uint8_t* block = &out[16];
    put32(block, 272);
    put32(block + 4, 1);
    // The encrypted-length field is 0 for a plain envelope.
    put32(block + 8, encrypt ? static_cast<uint32_t>(inner.size() + 28) : 0);
    std::memcpy(block + 16, "TEDDV1  ", 8);
    put32(block + 24, mode_word);
    const std::size_t at = out.size();
    out.insert(out.end(), inner.begin(), inner.end());
    if (encrypt) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns false without sending when no SRP exchange has set a 32-byte key.
        if (m_key.size() < 32)
            return false;
        out.resize(out.size() + 28);
        // The AAD is the outer head and the block, as gcm_open in read_message expects.
        gcm_seal(&out[at], inner.size(), m_key.data(), out.data(), 16, &out[16], 272);
    }
    return write(out);
}

void FakeBinaryDevice::set_responder(BinaryResponder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

// Builds a zero-filled 1232-byte login reply body with a fixed u16 at offset 6 and session_value
// at offset 160.
std::vector<uint8_t> fake_login_body(uint32_t session_value)
{
    std::vector<uint8_t> body(1232, 0);
    put16(&body[6], 0x574A);
    put32(&body[160], session_value);
    return body;
}

bool FakeBinaryDevice::wait_messages(std::size_t n, int timeout_ms)
{
    return m_messages.wait_count(n, timeout_ms);
}

bool FakeBinaryDevice::wait_frames(std::size_t n, int timeout_ms)
{
    return m_frames.wait_count(n, timeout_ms);
}

std::vector<BinaryMessage> FakeBinaryDevice::messages() const { return m_messages.snapshot(); }

std::vector<BinaryFrame> FakeBinaryDevice::frames() const { return m_frames.snapshot(); }

std::vector<std::chrono::steady_clock::time_point> FakeBinaryDevice::heartbeats() const
{
    return m_heartbeats.snapshot();
}

bool FakeBinaryDevice::wait_heartbeats(std::size_t n, int timeout_ms)
{
    return m_heartbeats.wait_count(n, timeout_ms);
}

// Holds any preamble and then the first message as read_message appended them; it stays empty
// until a first message arrives on a connection.
std::vector<uint8_t> FakeBinaryDevice::first_bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_first_bytes;
}

// ---- UDP --------------------------------------------------------------------
FakeUdpDevice::FakeUdpDevice()
{
    // Binds the loopback address with port 0 so the kernel picks a free port, and getsockname
    // reports it. If any step fails, m_port keeps its initial value.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        m_port = ntohs(sa.sin_port);
    // The thread starts only after binding, so run reads an open, bound socket.
    m_thread = std::thread([this] { run(); });
}

FakeUdpDevice::~FakeUdpDevice()
{
    // The shutdown wakes the blocked recvfrom; run leaves on a non-positive result or when it sees
    // m_stop.
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
}

void FakeUdpDevice::run()
{
    std::vector<uint8_t> d(65536);
    while (!m_stop) {
        sockaddr_storage peer{};
        socklen_t plen = sizeof(peer);
        const ssize_t got = ::recvfrom(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (got <= 0 || m_stop)
            break;
        // Datagrams shorter than a head are skipped.
        if (got < 16)
            continue;
        std::vector<uint8_t> msg(d.begin(), d.begin() + got);
        const std::size_t ext = msg[0] & 0xFC;
        const bool scrambled = (msg[0] & 3) == 2;
        if (scrambled)
            fake_unscramble(&msg[2], 14 + ext);
        const uint32_t length = le32(&msg[8]);
        // A datagram whose stated length does not fill it exactly is dropped without an echo.
        if (16 + ext + length != msg.size())
            continue;
        if (scrambled && length)
            fake_unscramble(&msg[16 + ext], length);
        BinaryMessage m;
        m.flags = msg[0];
        m.main = le16(&msg[4]);
        m.sub = le16(&msg[6]);
        m.seq = le32(&msg[12]);
        m.ext.assign(msg.begin() + 16, msg.begin() + 16 + ext);
        m.body.assign(msg.begin() + 16 + ext, msg.end());
        m.wire_mode = scrambled ? 1 : 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The sender's address is kept as raw bytes for send_to_last.
            m_last_peer.assign(reinterpret_cast<uint8_t*>(&peer), reinterpret_cast<uint8_t*>(&peer) + plen);
        }
        m_messages.push(m);
        // The echo, scrambled again when it came so.
        if (scrambled) {
            // Scrambling again restores the bytes exactly as received, so the echo equals the
            // incoming datagram.
            fake_scramble(&msg[2], 14 + ext);
            if (length)
                fake_scramble(&msg[16 + ext], length);
        }
        ::sendto(m_fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer), plen);
    }
}

bool FakeUdpDevice::wait_messages(std::size_t n, int timeout_ms) { return m_messages.wait_count(n, timeout_ms); }

std::vector<BinaryMessage> FakeUdpDevice::messages() const { return m_messages.snapshot(); }

bool FakeUdpDevice::send_to_last(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_last_peer.empty())
        return false;
    // Succeeds only when the whole datagram is sent to the last peer that sent one.
    return ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(m_last_peer.data()),
                    static_cast<socklen_t>(m_last_peer.size())) == static_cast<ssize_t>(bytes.size());
}

}  // namespace wjfake
