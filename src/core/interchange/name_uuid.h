// Name-based UUIDs (version 5: SHA-1 of a namespace and a name), so that
// the same record is given the same UID in every export.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace maillist {

// How SHA-1 is computed: by the processor's SHA extensions where it has
// them (the same digest, several times sooner), else portably.
enum class Sha1Engine { portable, sha_extensions };
// The best engine this processor offers.
Sha1Engine best_sha1_engine();

// The SHA-1 digest of the bytes.
std::array<std::uint8_t, 20> sha1(std::string_view bytes, Sha1Engine engine = best_sha1_engine());

inline constexpr std::size_t kUuidLength = 36;

// The UUID of `name` in this program's namespace for records, written as
// 36 characters in lower case ("6ba7b810-9dad-51d1-80b4-00c04fd430c8").
std::string record_uuid(std::string_view name);
// The same, written at `out` (kUuidLength bytes), the engine chosen once
// by the caller.
void put_record_uuid(char* out, std::string_view name, Sha1Engine engine);

}  // namespace maillist
