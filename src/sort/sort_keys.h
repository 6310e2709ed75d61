// Sort keys and their order.  Each record gets one key: the first 7 bytes of
// its sort word (the last run of non-blanks in bytes 0 to sort_scan_end - 2),
// then its index in the file in decimal, left-justified and blank-padded.
// Keys compare as unsigned bytes, so records that share a word follow their
// indexes compared as text (10 before 2).
//
// The index field is 3 digits wide up to 1,000 records; a larger file widens
// it to the digits of its largest index, so the same rule orders a file of
// any size.  Every key is unique, so any correct sort of the keys gives the
// one order the rule defines.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "store/data_file.h"

namespace maillist {

struct Program;

inline constexpr int kSortWordWidth = 7;
inline constexpr int kSortIndexMinWidth = 3;
// 7 bytes of word and room for the indexes of up to 10^9 records; the bytes
// behind a narrower index field are blanks in every key, so comparing all of
// them orders exactly as comparing the key's own width does.
inline constexpr int kSortKeyBytes = 16;
static_assert(kSortKeyBytes == 16, "SortKey compares as two 8-byte halves");
inline constexpr std::int64_t kSortMaxRecords = 1000000000;

// sort_scan_end for a sort on the Name and on the Zip.
inline constexpr int kScanEndName = 49;
inline constexpr int kScanEndZip = 115;

struct SortKey {
  std::uint8_t bytes[kSortKeyBytes];

  // As memcmp orders the bytes, in two 8-byte numbers a side: a call to
  // memcmp for each of a large sort's comparisons was most of its time.
  friend bool operator<(const SortKey& a, const SortKey& b) {
    std::uint64_t a_high = a.half(0), b_high = b.half(0);
    if (a_high != b_high) return a_high < b_high;
    return a.half(8) < b.half(8);
  }

  // Bytes from..from+7 as one number that orders as they do.
  std::uint64_t half(int from) const {
    std::uint64_t v;
    std::memcpy(&v, bytes + from, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
};

// The width of the index field for a file of `count` records.
int sort_index_width(std::int64_t count);

// The key of the record `record` (at least scan_end - 1 bytes) at `index`.
SortKey make_sort_key(const std::uint8_t* record, int scan_end, std::int64_t index, int index_width);

// The record index a key names.
std::int64_t sort_key_index(const SortKey& key);

// What a sort works on: every whole record of the data file, read at once,
// and one key per record, in file order until sort_keys orders them.
struct SortWork {
  std::int64_t count = 0;
  PageAlignedBytes records;
  std::vector<SortKey> keys;
};

enum class BuildResult { built, no_data_file, unreadable };

// Opens the data file for reading (its missing-file screen applies), reads
// its whole records into `work`, builds their keys on p.sort_scan_end and
// orders them.  data_stream stays open; current_offset ends at 0 and
// index_length holds the record count.
BuildResult build_sort_keys(Program& p, SortWork& work);

// Puts the keys in ascending order.
void sort_keys(std::vector<SortKey>& keys);

}  // namespace maillist
