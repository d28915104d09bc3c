#pragma once
// The rules of the device search and of the network-settings change, as
// pure functions over their inputs: the search message's request number and
// body, the split of an address range into tasks, the removal of duplicate
// devices, and the conversions between the two settings blocks.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "WJNet.h"

namespace wj {
namespace dev_search {

constexpr uint16_t kPort = 9333;
constexpr std::size_t kSearchBodyLength = 744;
constexpr std::size_t kNewInfoExLength = 744;
constexpr std::size_t kNewInfoLength = 116;
constexpr uint16_t kCmdNewInfo = 12;
constexpr uint16_t kCmdNewInfoEx = 13;
constexpr std::size_t kIdentityOffset = 240;
// Addresses asked by one task of a point-to-point search.
constexpr std::size_t kAddressesPerTask = 10;
// Longest point-to-point range; a longer one is cut to its first addresses.
constexpr std::size_t kMaxRangeAddresses = 1024;
// The most devices one search keeps: as many as the longest range asks.
constexpr std::size_t kMaxDevices = kMaxRangeAddresses;

// The search message's request number for a search kind.
uint16_t search_request_number(signed char kind);

// The body of a search message at the local time now.
std::vector<uint8_t> search_body(std::time_t now);

// The IPv4 addresses from first to last (dotted texts), at most
// kMaxRangeAddresses of them, cut into tasks of kAddressesPerTask; empty for
// an unreadable address or a last address below the first.
std::vector<std::vector<std::string>> split_range(const char* first, const char* last);

// Whether a point-to-point search skips the address (last part 0, 1 or 255).
bool skipped_address(const std::string& address);

// A found device from a reply body.
SearchDevRsp device_from_reply(const uint8_t* body, std::size_t length);
// The identity text of a found device (at offset 240, within its record).
std::string device_identity(const SearchDevRsp& device);
// Keeps the first of every group of records with equal identity texts, in order.
void remove_duplicates(std::vector<SearchDevRsp>& devices);

// The devices of a search in the order found: the first record of every
// identity, at most cap of them, so that a flood of replies costs neither
// memory nor a search through the list per reply.
class found_devices {
public:
    explicit found_devices(std::size_t cap) : m_cap(cap) {}
    // Keeps the device unless its identity is known or cap devices are
    // kept; true when kept.
    bool add(const SearchDevRsp& device);
    // Adds the other's devices in their order.
    void add_all(const found_devices& other);
    const std::vector<SearchDevRsp>& records() const { return m_records; }

private:
    std::size_t m_cap;
    std::vector<SearchDevRsp> m_records;
    std::unordered_set<std::string> m_identities;
};

// The extended block made from the older one (the older call's conversion).
_NewNetMDevInfoReqEx_ extended_from_old(const _NewNetMDevInfoReq_& old);
// The older block made from the extended one (the second message of the dual form).
_NewNetMDevInfoReq_ old_from_extended(const _NewNetMDevInfoReqEx_& ex);
// Whether the older message is sent beside the extended one.
bool needs_old_form(const _NewNetMDevInfoReqEx_& ex);
// Whether a reply body begins with the block's identity (at most 16 characters).
bool confirms_identity(const char identity[16], const uint8_t* body, std::size_t length);

}  // namespace dev_search
}  // namespace wj
