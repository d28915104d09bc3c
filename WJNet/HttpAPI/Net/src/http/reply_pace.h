#pragma once
// The bound of a reply that a caller waits for, by its progress: the reply
// goes on for as long as it keeps a fair rate, and ends when a span passes
// in which it brought less than its share.
//
// The rule: a span begins with the reply. A span that brings its share
// (the fair rate in bytes a second times the span's length) closes at the
// byte that completes it, and the next span begins there; a span that
// passes without its share ends the reply. So a reply that keeps coming at
// the fair rate or faster is read to its end however long it is, while a
// trickle (a byte every few seconds) ends one span after it began, and a
// reply that slows to a trickle one span after its last complete share.
// Without a fair rate the span bounds the reply as a whole.
//
// A pure computation over a small state, no clock of its own: the reader
// feeds it each receive's bytes and the time, and arms its deadline.
#include <chrono>
#include <cstdint>

namespace wj {

struct reply_pace {
    std::chrono::milliseconds span{0};  // 0: no bound at all
    std::uint64_t fair_rate = 0;        // bytes a second; 0: the span bounds the whole reply
};

// Where a reply stands: the current span began at begun and has brought
// bytes since.
struct reply_progress {
    std::chrono::steady_clock::time_point begun;
    std::uint64_t bytes = 0;
};

// The bytes a span must bring to close (at least 1); 0 without a fair rate.
std::uint64_t reply_share(const reply_pace& pace);
// The progress after n more bytes came at now (not before p.begun).
reply_progress reply_progressed(const reply_pace& pace, reply_progress p, std::uint64_t n,
                                std::chrono::steady_clock::time_point now);
// When the reply ends unless its span brings its share first;
// time_point::max() without a span.
std::chrono::steady_clock::time_point reply_deadline(const reply_pace& pace, const reply_progress& p);

}  // namespace wj
