#pragma once
// The result text of an HTTP client object's request (the one JSON object
// that WJNetStartHttpClient's callback receives, as jsoncpp's default
// writer writes it), built in bounded steps: the answer's body is taken,
// not copied, measured and then escaped into a text reserved once at its
// final size, a slice at a time. So the memory of a large answer stays at
// its body and its text, and whoever runs the steps (the client's io
// thread) is free between two slices for a stop.
//
// Threads: one thread at a time.
#include <cstddef>
#include <string>

class HttpResultText {
public:
    // code: the wj::http_err value of the request; error_text: what a
    // failure says; cookie and token: the answer's "Set-Cookie" and
    // "X-csrftoken" when it had both, else null.
    HttpResultText(int code, const std::string& error_text, unsigned http_code, std::string body,
                   const std::string* cookie, const std::string* token);

    // Works on about max_bytes (at least one character) more of the body;
    // true once the text is whole.
    bool step(std::size_t max_bytes);
    bool done() const { return m_phase == phase::done; }
    // The whole text (once done).
    const std::string& text() const { return m_text; }

    // The bytes of a JSON string's contents for text, as jsoncpp writes
    // them (emitUTF8 off: what is not printable ASCII as \u escapes, byte
    // sequences read as UTF-8 by their first byte, the bad ones as U+FFFD).
    static std::string escaped(const std::string& text);

private:
    enum class phase { measure, escape, done };
    void finish();

    std::string m_body;   // the answer's, taken
    std::size_t m_at = 0;  // where the phase goes on in m_body
    std::size_t m_size = 0;  // the escaped body's size, once measured
    std::string m_text;   // the text so far: up to the body's place, then the escaped body
    std::string m_tail;   // what follows the body in the text
    phase m_phase = phase::done;
};
