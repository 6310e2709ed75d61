// Sort keys and their order.  Each record gets one key: the first 7 bytes of
// its sort word (the last run of non-blanks in bytes 0 to scan_end - 2),
// then its index in the file in decimal, left-justified and blank-padded.
// Keys compare as unsigned bytes, so records that share a word follow their
// indexes compared as text (10 before 2).
//
// The index field is 3 digits wide up to 1,000 records; a larger file widens
// it to the digits of its largest index, so the same rule orders a file of
// any size.  Every key is unique, so any correct sort of the keys gives the
// one order the rule defines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/record/bytes.h"
#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/record/record.h"
#include "core/store/records.h"

namespace maillist {

// The field a sort orders on.
enum class SortField { name, zip };

inline constexpr int kSortWordWidth = 7;
inline constexpr int kSortIndexMinWidth = 3;
// 7 bytes of word and room for the indexes of up to 10^9 records; the bytes
// behind a narrower index field are blanks in every key, so comparing all of
// them orders exactly as comparing the key's own width does.
inline constexpr int kSortKeyBytes = 16;
static_assert(kSortKeyBytes == 16, "SortKey compares as two 8-byte halves");
inline constexpr std::int64_t kSortMaxRecords = 1000000000;

// The scan end of a sort on the Name and on the Zip: the word is looked for
// in bytes 0-47 (up to the Name's last two bytes) or 0-113 (up to the last
// four bytes of City-State-Zip).
inline constexpr int kScanEndName = field_end(FieldId::name) - 1;
inline constexpr int kScanEndZip = field_end(FieldId::city_state_zip) - 3;
static_assert(kScanEndName == 49 && kScanEndZip == 115);

constexpr int scan_end_of(SortField field) { return field == SortField::zip ? kScanEndZip : kScanEndName; }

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
  std::uint64_t half(int from) const { return big_endian_u64(bytes + from); }
};

// The width of the index field for a file of `count` records.
int sort_index_width(std::int64_t count);

// The key of the record `record` (at least scan_end - 1 bytes) at `index`.
SortKey make_sort_key(const std::uint8_t* record, int scan_end, std::int64_t index, int index_width);

// The record index a key names.
std::int64_t sort_key_index(const SortKey& key);

// The keys of the records [first, last) of `records` (the whole file, each
// record at least scan_end - 1 bytes) into out[0, last - first): the same
// keys as make_sort_key gives, the index counted up in decimal instead of
// converted for every record.
void make_sort_keys(const std::uint8_t* records, int scan_end, std::int64_t first, std::int64_t last, int index_width,
                    SortKey* out);

// What a sort works on: every whole record of the data file, read into
// memory at once, and one key per record, in file order until sort_keys
// orders them.  Nothing of the file is mapped: another program may cut it
// back at any moment (a copy of a backup over it ignores the lock), and a
// mapped page past its new end would kill the process.
struct SortWork {
  std::int64_t count = 0;
  PageAlignedBytes copy;  // the records, back to back
  const std::uint8_t* records() const { return copy.get(); }
  // Every key is built before it is read: resized without zeroing.
  std::vector<SortKey, UninitializedAllocator<SortKey>> keys;
};

enum class BuildResult { built, unreadable };

// Reads the whole records of the open data file `file` into `work`, builds
// their keys for `field` and orders them; work.count is the record count,
// taken from the length the file had when it was opened (or locked), so
// that none appended since the question is lost.  `unreadable`: a read
// failed, the file ended before that length (another program cut it back
// meanwhile), or it is too large.
[[nodiscard]] BuildResult build_sort_keys(DataFile& file, SortField field, SortWork& work);

// Puts the keys in ascending order; many keys are sorted on several threads.
void sort_keys(std::span<SortKey> keys);

// Puts the keys in ascending order with `workers` threads, by their bytes
// from the first: a radix sort in place, which needs no memory beyond the
// keys, and comparisons only for the few keys of a small bucket.
void radix_sort_keys(std::span<SortKey> keys, int workers);

// The records of `records` at the indexes `chosen`, in the order the sort of
// the whole file would put them: the keys carry the file index and the
// index width of the whole file, so records that share a sort word follow
// their file indexes compared as text, as in the menu's sort.
[[nodiscard]] std::vector<std::size_t> order_records(const RecordList& records, std::vector<std::size_t> chosen,
                                                     SortField field);

}  // namespace maillist
