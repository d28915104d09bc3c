#pragma once
// The bytes of the one-shot exchanges with a logged-in device (snapshot,
// log query, parameter import and export) as pure functions, and the
// lenient Base64 reading of an HTTP-API snapshot.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wj {
namespace exchange {

constexpr uint16_t kCmdCapture = 306;
constexpr uint16_t kCmdQueryLog = 328;
constexpr uint16_t kCmdImport = 414;
constexpr uint16_t kCmdExport = 415;
constexpr uint16_t kStatusNoPermission = 50;
// Longest picture taken from a device.
constexpr uint32_t kMaxPicture = 16u * 1024u * 1024u;
// The head of an import block: total length, data length, 32 bytes as given.
constexpr std::size_t kImportHead = 40;

std::vector<uint8_t> capture_body(uint32_t session_id, uint32_t channel, uint64_t value);
// query: the 20 bytes of the device's log filter.
std::vector<uint8_t> query_log_body(uint32_t session_id, const uint8_t* query);
std::vector<uint8_t> import_export_body(uint32_t session_id);
// The data message of an import: the block's head and data, its first word
// set to the total length; empty when the data length exceeds max_data.
std::vector<uint8_t> import_data(const uint8_t* block, std::size_t max_data);

// Standard Base64, read up to the first "=" or the first character outside
// the alphabet; a final group of 2 or 3 characters gives 1 or 2 bytes.
std::vector<uint8_t> base64_decode_lenient(const std::string& text);

// The JSON body of an HTTP-API snapshot request for a channel from 0.
std::string http_capture_body(uint32_t channel);
// The picture of an HTTP-API snapshot answer ("data"."img_data" in
// Base64); false when the answer holds none or one beyond kMaxPicture.
bool picture_of_answer(const std::string& answer, std::vector<uint8_t>& picture);

}  // namespace exchange
}  // namespace wj
