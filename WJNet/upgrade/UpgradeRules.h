#pragma once
// The bytes and decisions of a firmware upgrade as pure functions: the
// check value, the sections of a device file, the request bodies, the
// device's refusals and verdicts, the cameras' progress records and their
// channel mask.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wj {
namespace upgrade {

// Status codes of the upgrade callback.
enum : unsigned {
    kClosed = 390,
    kOk = 391,
    kReadFileFail = 392,
    kInvalidFile = 393,
    kPercent = 394,
    kVerError = 395,
    kUpgrading = 396,
    kVerSame = 397,
    kLanguageError = 398,
    kInUserInterface = 399,
    kCameraPercent = 402,
    kWriteFlash = 764,
};
// The name of a code as the log writes it.
const char* status_name(unsigned code);

// Requests and sub commands.
enum : uint16_t {
    kCmdSection = 5139,
    kCmdSectionOther = 729,
    kCmdCamera = 5140,
    kCmdStream = 730,
    kSubData = 761,
    kSubCheck = 762,
    kSubEnd = 763,
    kSubFlash = 764,
    kSubFlashDone = 765,
};

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kFileHead = 276;
constexpr std::size_t kSectionEntry = 92;
constexpr std::size_t kNameField = 256;
constexpr std::size_t kCameraBody = 304;
constexpr std::size_t kStreamBody = 328;
// Channels a camera progress record may name.
constexpr uint32_t kMaxChannels = 256;

// CRC-32 with the reflected polynomial 0xEDB88320, carried on from crc (0
// to start), without the final inversion: "123456789" gives 0x2DFD2D88.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, std::size_t n);
// The check value of a device file: the CRC of bytes 0-3 and of bytes 8
// to the end (n at least 8).
uint32_t file_check_value(const uint8_t* file, std::size_t n);

struct section {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t number = 0;
};
// The section table of a device file (types 3 and 6), checked against the
// file: at least 8 bytes, the head and n entries inside it, every
// section's data inside it. False for a file that breaks any of these.
bool read_sections(const uint8_t* file, std::size_t n, std::vector<section>& out);

// The file's name as the device sees it: the text after the last '/', or
// after the last '\' when there is no '/', or the whole path.
std::string file_name_of(const std::string& path);

std::vector<uint8_t> section_request(uint32_t session_id, const uint8_t* file, std::size_t sections,
                                     const std::string& name);
// masks: the eight mask words.
std::vector<uint8_t> camera_request(uint32_t session_id, uint32_t file_size, uint32_t mask0, const uint32_t* masks,
                                    const std::string& name);
std::vector<uint8_t> stream_request(uint32_t session_id, uint32_t file_size, const std::string& name);

// The code of a device status that refuses the request (types 3 to 6).
unsigned refusal_code(uint16_t status);
// The code of a stream upgrade's verdict, and its log line.
unsigned stream_verdict(uint32_t status, std::string& log_line);

// Progress percent of sent out of wanted, at most 100 (0 when nothing is wanted).
unsigned percent_of(uint64_t sent, uint64_t wanted);

// The channels of a camera upgrade: word 0 covers channels 0-31, words
// 1 to 8 are the eight mask words, where word 1 covers channels 0-31 as
// well and word k+1 channels 32k to 32k+31.
struct channel_mask {
    uint32_t words[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool empty() const;
    // A finished channel: its bit cleared in every word that covers it.
    void finish(uint32_t channel);
};

struct progress_record {
    std::size_t offset = 0;  // in the body
    uint32_t size = 0;
    uint32_t channel = 0;
    bool finished = false;
};
// The smallest progress record: size, channel, finished byte and the byte
// after it that a receiver reads as its value.
constexpr uint32_t kProgressRecordMin = 10;
// The records of one progress message: all of the size the first one
// gives; a record whose size is below kProgressRecordMin or beyond the
// body, or whose channel is 256 or more, is skipped.
std::vector<progress_record> progress_records(const uint8_t* body, std::size_t n);

}  // namespace upgrade
}  // namespace wj
