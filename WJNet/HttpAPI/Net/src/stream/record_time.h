#pragma once
// Time texts of the recorded-media requests: "YYYY-MM-DD HH:MM:SS" in and
// out, "MM/DD/YYYY" and "HH:MM:SS" out, and the names of the playback speeds.
#include <cstdint>
#include <string>

#include "WJNet.h"

namespace wj {

struct record_date_time {
    std::string date;  // "%02d/%02d/%04d": month, day, year
    std::string time;  // "%02d:%02d:%02d"
};

// Reads the year up to the first '-', the month up to the second '-', the
// day up to the next ' ', the hour up to the next ':', the minute up to the
// following ':' and the second to the end, each as a decimal number. False
// when a separator is missing.
bool parse_record_time(const std::string& text, record_date_time& out);

// How a time in microseconds becomes whole seconds: cut, or rounded to
// the nearest second (half a second up).
enum class whole_second { cut, nearest };

// The UTC calendar date and time of a time in microseconds since the
// epoch, in whole seconds as rounding says, then moved by shift_s seconds;
// the reserved byte 0. All fields 0 when the calendar cannot hold it. The
// local time zone plays no part.
DateTime utc_date_time(std::uint64_t time_us, whole_second rounding, std::int64_t shift_s = 0);

// date_text of utc_date_time.
std::string utc_date_text(std::uint64_t time_us, whole_second rounding);

// The UTC date and time of a frame time (microseconds), in whole seconds.
record_date_time record_time_of(std::uint64_t time_us);

// "%04d-%02d-%02d %02d:%02d:%02d" of a date-time, as the playback and
// download requests and their log lines give it.
std::string date_text(const DateTime& t);

// The log name of a speed control value.
const char* speed_name(int speed);

}  // namespace wj
