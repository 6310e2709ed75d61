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
#include "core/store/file_view.h"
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

// What a sort works on: every whole record of the data file, viewed in
// place or read into memory at once, and one key per record, in file order
// until sort_keys orders them.
struct SortWork {
  std::int64_t count = 0;
  FileView view;          // the records in place, when the file is held still
  PageAlignedBytes copy;  // or a copy of them
  const std::uint8_t* records() const { return view.size() ? view.data() : copy.get(); }
  // Every key is built before it is read: resized without zeroing.
  std::vector<SortKey, UninitializedAllocator<SortKey>> keys;
};

enum class BuildResult { built, unreadable };

// How a sort reaches the records: a copy read into memory, or a view of the
// file in place, which copies nothing but is only safe while the file
// cannot shrink (this process holds its lock).
enum class RecordAccess { copy, view_while_locked };
// Lists smaller than this are copied even where a view is allowed.
inline constexpr std::size_t kViewFromBytes = std::size_t{8} << 20;

// Takes the whole records of the open data file `file` into `work`, builds
// their keys for `field` and orders them; work.count is the record count.
// A view that cannot be mapped falls back to the copy.  `unreadable`: the
// file could not be read whole, or is too large.
[[nodiscard]] BuildResult build_sort_keys(DataFile& file, SortField field, SortWork& work,
                                          RecordAccess access = RecordAccess::copy);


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
