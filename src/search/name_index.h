// The name index: bytes 0-49 (Company and Name) of every record, back to
// back in file order, and the key search over it.  A match may begin
// anywhere in the table; the entry it begins in names the record, and a
// continued search starts at the first byte of the next entry.
#pragma once

#include <cstdint>

#include "store/record.h"

namespace maillist {

struct Program;

inline constexpr int kIndexEntrySize = 50;

// The record a match at position `hit` lies in: its byte offset in the data file.
inline std::int64_t record_offset_of(std::int64_t hit) { return hit / kIndexEntrySize * kRecordSize; }

// Loads the index from the open data file unless it is current; either way
// current_offset is left at 0.
void load_name_index(Program& p);

// The first position at or after `start` where `key` (zero-terminated)
// stands in the index, byte for byte; -1 when there is none.  The empty key
// matches at `start` itself.
std::int64_t find_key(const Program& p, const char* key, std::int64_t start);

// Asks for the key at the cursor and searches from the start of the index.
void prompt_search_key(Program& p);

// Searches for the same key again, from the entry after the last match.
void continue_search(Program& p);

}  // namespace maillist
