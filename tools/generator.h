// Realistic address lists for benchmarks and scale tests.  A list is made
// from a seed: the same seed always gives the same bytes, on every machine,
// and record k depends only on the seed and k.  Every field stays within the
// input limit the entry form enforces and is blank-padded to its width, so
// each record is one the program itself could have written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/store/io.h"
#include "core/record/record.h"

namespace maillist::tools {

using Record = std::array<std::uint8_t, kRecordSize>;

// The record at position `index` (counted from 0) of the list `seed` makes.
Record make_list_record(std::uint64_t seed, std::int64_t index);

// The first `count` records of the list, back to back.
std::string make_list(std::uint64_t seed, std::int64_t count);

// Writes the first `count` records of the list to `name` (relative to the
// directory of `io`).  An existing file is refused unless `replace` is set.
// False, errno set, when the file cannot be created or a write or the close
// fails; a file left half written is removed.
bool write_list(Io& io, const char* name, std::uint64_t seed, std::int64_t count, bool replace);

// Keys that no record of any list holds: a search for one scans the whole
// name index and finds nothing.  The first begins with a letter that is
// rare in the lists, the second with one that is common.
inline constexpr const char* kAbsentKey = "Featherstonehaugh";
inline constexpr const char* kAbsentKeyCommonStart = "Johnstonne";

}  // namespace maillist::tools
