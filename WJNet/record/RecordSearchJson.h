#pragma once
// The JSON of the record search over a device's HTTP API: the request
// bodies of "/API/Playback/SearchMonth/Get" and
// "/API/Playback/SearchRecord/Search" (written with jsoncpp, so that any
// channel name stays one JSON string), and the answers turned into the
// records of the binary search. Pure functions; nothing read from an answer
// is trusted to have its kind or its range.
#include <cstdint>
#include <string>
#include <vector>

#include "WJNet.h"

namespace wj::record {

// "Mainstream" for 0, "Substream" for 1, null for any other stream type.
const char* stream_name(unsigned stream_type);

// Days of the month (1 to 12; 31 for any other month).
unsigned days_in_month(unsigned year, unsigned month);

// The channel list of a month search: one empty name when all 256 bits are
// set; else the name of every set bit in ascending order. False when a
// channel asked for has no name.
bool month_channels(const unsigned (&mask)[8], const std::vector<std::string>& names, std::vector<std::string>& out);

// The bodies; false for a stream type without a name.
bool month_body(const std::vector<std::string>& channels, const DateTime& begin, unsigned stream_type,
                std::string& out);
bool day_body(const std::string& channel, const WJNetQueryRecordFileByDayParam& block, std::string& out);

// "MM/DD/YYYY" and "HH:MM:SS" into a DateTime; false when a text is
// missing, does not read as three numbers, or holds values that do not fit.
bool parse_date_time(const std::string& date, const std::string& time, DateTime& out);

// A month answer: "data"."is_has_rec" and "data"."record_type", non-empty
// arrays of equal size, else false. The days with recordings (at most the
// month's length) as outline records of the begin's year and month.
bool month_answer(const std::string& body, const DateTime& begin, std::vector<RecordDayOutlineRsp>& days);

// A day answer: "data"."record", an array of arrays whose first non-empty
// inner array holds the records; false without one. Each element with its
// four date and time texts becomes one record (new_form: the 48-byte form
// with "record_id" and "disk_event_id"); an element without them is
// skipped and counted in skipped.
bool day_answer(const std::string& body, bool new_form, std::vector<NewRecordDetailRsp>& records,
                unsigned& skipped);

// "error_code" of a refusal is "no_permission".
bool is_no_permission(const std::string& body);

}  // namespace wj::record
