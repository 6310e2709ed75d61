// Name-based UUIDs (version 5: SHA-1 of a namespace and a name), so that
// the same record is given the same UID in every export.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace maillist {

// The SHA-1 digest of the bytes.
std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// The UUID of `name` in this program's namespace for records, written as
// 36 characters in lower case ("6ba7b810-9dad-51d1-80b4-00c04fd430c8").
std::string record_uuid(std::string_view name);

}  // namespace maillist
