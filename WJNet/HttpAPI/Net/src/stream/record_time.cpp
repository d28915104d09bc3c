/*
 * Converts recording times between the device's text form, microsecond stamps and the DateTime
 * structure, and names playback speeds for logs. Parsed texts and stamps both reach one formatter
 * that writes a month/day/year date and an hour:minute:second time. Stamps pass through gmtime_r,
 * optionally rounded to the nearest second and shifted by whole seconds.
 */
#include "HttpAPI/Net/src/stream/record_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace wj {

namespace {

// The decimal number of text[begin, end), as the C library reads it.
unsigned long number(const std::string& text, std::size_t begin, std::size_t end)
{
    // Parsing stops at the first non-digit, so an empty or non-numeric field gives 0.
    return std::strtoul(text.substr(begin, end - begin).c_str(), nullptr, 10);
}

record_date_time format(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    char date[32];
    char time[32];
    // The month comes first in the date text, and a year wider than four digits is written in
    // full.
    std::snprintf(date, sizeof(date), "%02u/%02u/%04u", month, day, year);
    std::snprintf(time, sizeof(time), "%02u:%02u:%02u", hour, minute, second);
    return {date, time};
}

}  // namespace

bool parse_record_time(const std::string& text, record_date_time& out)
{
    // Only the five separators are required, in the order year-month-day, space,
    // hour:minute:second; any text between them is read as a number.
    const std::size_t dash1 = text.find('-');
    if (dash1 == std::string::npos)
        return false;
    const std::size_t dash2 = text.find('-', dash1 + 1);
    if (dash2 == std::string::npos)
        return false;
    const std::size_t space = text.find(' ', dash2 + 1);
    if (space == std::string::npos)
        return false;
    const std::size_t colon1 = text.find(':', space + 1);
    if (colon1 == std::string::npos)
        return false;
    const std::size_t colon2 = text.find(':', colon1 + 1);
    if (colon2 == std::string::npos)
        return false;
    // Each field is cut to its type's width; for example, a month of 300 becomes 44.
    const unsigned year = static_cast<std::uint16_t>(number(text, 0, dash1));
    const unsigned month = static_cast<std::uint8_t>(number(text, dash1 + 1, dash2));
    const unsigned day = static_cast<std::uint8_t>(number(text, dash2 + 1, space));
    const unsigned hour = static_cast<std::uint8_t>(number(text, space + 1, colon1));
    const unsigned minute = static_cast<std::uint8_t>(number(text, colon1 + 1, colon2));
    const unsigned second = static_cast<std::uint8_t>(number(text, colon2 + 1, text.size()));
    out = format(year, month, day, hour, minute, second);
    return true;
}

DateTime utc_date_time(std::uint64_t time_us, whole_second rounding, std::int64_t shift_s)
{
    // nearest adds half a second before dividing: 1,600,000 us gives 2 s, while cut gives 1 s.
    const std::uint64_t us = rounding == whole_second::nearest ? time_us + 500000 : time_us;
    // shift_s moves the result by whole seconds after rounding.
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000) + static_cast<std::time_t>(shift_s);
    std::tm tm{};
    DateTime d{};
    // A time that gmtime_r cannot convert yields a DateTime with every field 0.
    if (!gmtime_r(&seconds, &tm))
        return d;
    d.year = static_cast<unsigned short>(tm.tm_year + 1900);
    d.month = static_cast<unsigned char>(tm.tm_mon + 1);
    d.day = static_cast<unsigned char>(tm.tm_mday);
    d.hour = static_cast<unsigned char>(tm.tm_hour);
    d.minute = static_cast<unsigned char>(tm.tm_min);
    d.second = static_cast<unsigned char>(tm.tm_sec);
    return d;
}

std::string utc_date_text(std::uint64_t time_us, whole_second rounding)
{
    return date_text(utc_date_time(time_us, rounding));
}

record_date_time record_time_of(std::uint64_t time_us)
{
    // Seconds are cut, not rounded, for the record's text.
    const DateTime d = utc_date_time(time_us, whole_second::cut);
    return format(d.year, d.month, d.day, d.hour, d.minute, d.second);
}

std::string date_text(const DateTime& t)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

const char* speed_name(int speed)
{
    static const char* const kNames[] = {
        "reverse I skip 6", "reverse I skip 5", "reverse I skip 4", "reverse I skip 3", "reverse I skip 2",
        "reverse I skip 1", "reverse I continuous", "normal", "I continuous", "I skip 1",
        "I skip 2", "I skip 3", "I skip 4", "I skip 5", "I skip 6",
        "I skip 7", "I skip 8", "unknown",
    };
    // Speeds -7 to 10 map to indexes 0 to 17, so 0 gives normal and 10 lands on the table's
    // unknown entry; any other speed gives err msg.
    if (speed < -7 || speed > 10)
        return "err msg";
    return kNames[speed + 7];
}

}  // namespace wj
