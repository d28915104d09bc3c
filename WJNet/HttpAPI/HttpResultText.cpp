#include "HttpAPI/HttpResultText.h"

#include <json/value.h>
#include <json/writer.h>

namespace {

// The byte sequence at data[at] as jsoncpp's UTF-8 reading takes it: its
// length and its code point.
struct sequence {
    std::size_t length;
    unsigned point;
};

sequence read_sequence(const unsigned char* data, std::size_t end, std::size_t at)
{
    const unsigned replacement = 0xFFFD;
    const unsigned first = data[at];
    const std::size_t left = end - at;
    const auto next = [&](std::size_t k) { return static_cast<unsigned>(data[at + k]) & 0x3F; };
    if (first < 0x80)
        return {1, first};
    if (first < 0xE0) {
        if (left < 2)
            return {1, replacement};
        const unsigned p = ((first & 0x1F) << 6) | next(1);
        return {2, p < 0x80 ? replacement : p};
    }
    if (first < 0xF0) {
        if (left < 3)
            return {1, replacement};
        const unsigned p = ((first & 0x0F) << 12) | (next(1) << 6) | next(2);
        return {3, (p >= 0xD800 && p <= 0xDFFF) || p < 0x800 ? replacement : p};
    }
    if (first < 0xF8) {
        if (left < 4)
            return {1, replacement};
        const unsigned p = ((first & 0x07) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
        return {4, p < 0x10000 ? replacement : p};
    }
    return {1, replacement};
}

void append_hex(std::string& out, unsigned value)
{
    static const char digits[] = "0123456789abcdef";
    const char text[6] = {'\\', 'u', digits[(value >> 12) & 0xF], digits[(value >> 8) & 0xF],
                          digits[(value >> 4) & 0xF], digits[value & 0xF]};
    out.append(text, sizeof(text));
}

bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Escapes (out) or measures (size) data from at on, until at least max
// bytes were taken or the end; returns where it stopped (always at the
// start of a sequence).
std::size_t escape_some(const std::string& text, std::size_t at, std::size_t max, std::string* out,
                        std::size_t& size)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t end = text.size();
    const std::size_t stop = end - at > max ? at + max : end;
    while (at < stop) {
        // A run that stands as it is.
        std::size_t run = at;
        while (run < stop && plain(data[run]))
            ++run;
        if (run != at) {
            if (out)
                out->append(text, at, run - at);
            size += run - at;
            at = run;
            continue;
        }
        const char c = static_cast<char>(data[at]);
        const char* two = nullptr;
        switch (c) {
        case '"': two = "\\\""; break;
        case '\\': two = "\\\\"; break;
        case '\b': two = "\\b"; break;
        case '\f': two = "\\f"; break;
        case '\n': two = "\\n"; break;
        case '\r': two = "\\r"; break;
        case '\t': two = "\\t"; break;
        default: break;
        }
        if (two) {
            if (out)
                out->append(two, 2);
            size += 2;
            ++at;
            continue;
        }
        const sequence s = read_sequence(data, end, at);
        at += s.length;
        if (s.point < 0x10000) {
            if (out)
                append_hex(*out, s.point);
            size += 6;
        } else {
            const unsigned p = s.point - 0x10000;
            if (out) {
                append_hex(*out, 0xD800 + ((p >> 10) & 0x3FF));
                append_hex(*out, 0xDC00 + (p & 0x3FF));
            }
            size += 12;
        }
    }
    return at;
}

}  // namespace

std::string HttpResultText::escaped(const std::string& text)
{
    std::string out;
    std::size_t size = 0;
    escape_some(text, 0, text.size(), &out, size);
    return out;
}

HttpResultText::HttpResultText(int code, const std::string& error_text, unsigned http_code, std::string body,
                               const std::string* cookie, const std::string* token)
{
    Json::Value v(Json::objectValue);
    bool with_body = false;
    if (code != 0) {
        v["status"] = error_text;
        v["http_code"] = 0u;
        v["http_body"] = "";
    } else {
        const bool ok = http_code == 200;
        with_body = ok && !body.empty();
        v["status"] = !ok ? "fail" : body.empty() ? "unknown error" : "success";
        v["http_code"] = http_code;
        v["http_body"] = "";  // the body's place
        if (ok && cookie && token) {
            v["token"] = *token;
            v["cookie"] = *cookie;
        }
    }
    m_text = Json::writeString(Json::StreamWriterBuilder(), v);
    if (!with_body)
        return;
    // The first unescaped '"' of the member's name: no string of the text
    // holds one, so this is the member itself.
    static const char member[] = "\"http_body\" : \"\"";
    const std::size_t place = m_text.find(member);
    if (place == std::string::npos)
        return;  // not the writer's form: the text stands without the body
    const std::size_t value = place + sizeof(member) - 2;  // after the opening quote
    m_tail = m_text.substr(value);
    m_text.resize(value);
    m_body = std::move(body);
    m_phase = phase::measure;
}

bool HttpResultText::step(std::size_t max_bytes)
{
    if (max_bytes == 0)
        max_bytes = 1;
    switch (m_phase) {
    case phase::measure:
        m_at = escape_some(m_body, m_at, max_bytes, nullptr, m_size);
        if (m_at == m_body.size()) {
            // A text of its own, reserved at the final size (a reserve of
            // the writer's text might take twice its capacity instead).
            std::string text;
            text.reserve(m_text.size() + m_size + m_tail.size());
            text += m_text;
            m_text.swap(text);
            m_at = 0;
            m_phase = phase::escape;
        }
        return false;
    case phase::escape: {
        std::size_t size = 0;
        m_at = escape_some(m_body, m_at, max_bytes, &m_text, size);
        if (m_at == m_body.size())
            finish();
        return done();
    }
    case phase::done:
        break;
    }
    return true;
}

void HttpResultText::finish()
{
    m_text += m_tail;
    std::string().swap(m_tail);
    std::string().swap(m_body);
    m_phase = phase::done;
}
