// Building the sort keys from the records, and ordering them.
#include "core/sort_keys.h"

#include <algorithm>
#include <new>

#include "core/huge_pages.h"

namespace maillist {
namespace {

// Large reads: the whole file is wanted, and one call per record would cost
// a million system calls on a large list.
constexpr std::size_t kReadChunk = 8 * 1024 * 1024;

int decimal_digits(std::int64_t v) {
  int d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// Reads exactly n bytes from the start of the file; false on a read error or
// when the file ends early (it shrank since it was measured).
bool read_whole(Io& io, int fd, std::uint8_t* dest, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = io.pread(fd, dest + done, std::min(kReadChunk, n - done), static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

int sort_index_width(std::int64_t count) {
  return count <= 1 ? kSortIndexMinWidth : std::max(kSortIndexMinWidth, decimal_digits(count - 1));
}

SortKey make_sort_key(const std::uint8_t* record, int scan_end, std::int64_t index, int index_width) {
  SortKey key;
  std::memset(key.bytes, ' ', sizeof key.bytes);
  int end = scan_end - 2;  // the last byte of the scan range
  while (end >= 0 && record[end] == ' ') --end;
  int begin = end;
  while (begin > 0 && record[begin - 1] != ' ') --begin;
  if (end >= 0) std::memcpy(key.bytes, record + begin, static_cast<std::size_t>(std::min(end - begin + 1, kSortWordWidth)));
  char digits[24];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index > 0);
  for (int i = 0; i < d && i < index_width; ++i) key.bytes[kSortWordWidth + i] = static_cast<std::uint8_t>(digits[d - 1 - i]);
  return key;
}

std::int64_t sort_key_index(const SortKey& key) {
  std::int64_t index = 0;
  for (int i = kSortWordWidth; i < kSortKeyBytes && key.bytes[i] != ' '; ++i) index = index * 10 + (key.bytes[i] - '0');
  return index;
}

void sort_keys(std::vector<SortKey>& keys) { std::sort(keys.begin(), keys.end()); }

BuildResult build_sort_keys(Io& io, DataFile& file, SortField field, SortWork& work) {
  // Counted on the file as it is now opened: these are the records that
  // will be copied, so none appended since the question can be lost.
  std::int64_t count = file.length() / kRecordSize;
  work.count = count;
  if (count > kSortMaxRecords) return BuildResult::unreadable;
  const std::size_t bytes = static_cast<std::size_t>(count) * kRecordSize;
  try {
    // Page-aligned, so the kernel copies the file in at full speed, and in
    // huge pages where it can, so a large list does not take a page fault
    // every 4 KiB.
    work.records = make_page_aligned(bytes);
    advise_huge_pages(work.records.get(), bytes);
    work.keys.clear();
    work.keys.reserve(static_cast<std::size_t>(count));
    advise_huge_pages(work.keys.data(), work.keys.capacity() * sizeof(SortKey));
  } catch (const std::bad_alloc&) {
    work.records.reset();
    work.keys = {};
    return BuildResult::unreadable;
  }
  if (!read_whole(io, file.handle(), work.records.get(), bytes)) return BuildResult::unreadable;

  const int width = sort_index_width(count);
  const int scan_end = scan_end_of(field);
  for (std::int64_t i = 0; i < count; ++i)
    work.keys.push_back(make_sort_key(work.records.get() + i * kRecordSize, scan_end, i, width));
  sort_keys(work.keys);
  return BuildResult::built;
}

}  // namespace maillist
