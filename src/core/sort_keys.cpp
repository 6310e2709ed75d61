// Building the sort keys from the records, and ordering them.
#include "core/sort_keys.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "core/huge_pages.h"
#include "core/parallel.h"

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

// Reads exactly n bytes from the start of the file, `workers` readers each
// its share of the chunks (and so of the fresh memory they land in); false
// on a read error or when the file ends early (it shrank since it was
// measured).
bool read_whole(const DataFile& file, std::uint8_t* dest, std::size_t n, int workers) {
  const std::size_t chunks = (n + kReadChunk - 1) / kReadChunk;
  std::vector<char> read(static_cast<std::size_t>(workers), 1);
  run_shares(workers, [&](int part, int parts) {
    const Share mine = share_of(chunks, part, parts);
    for (std::size_t c = mine.first; c < mine.last && read[static_cast<std::size_t>(part)]; ++c) {
      const std::size_t at = c * kReadChunk;
      read[static_cast<std::size_t>(part)] =
          file.read_exact(static_cast<std::int64_t>(at), dest + at, std::min(kReadChunk, n - at));
    }
  });
  return std::find(read.begin(), read.end(), 0) == read.end();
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

void sort_keys(std::span<SortKey> keys) {
  parallel_sort(keys.begin(), keys.end(), worker_count(keys.size() * kRecordSize));
}

BuildResult build_sort_keys(DataFile& file, SortField field, SortWork& work, RecordAccess access) {
  // Counted on the file as it is now opened: these are the records that
  // will be copied, so none appended since the question can be lost.  A
  // view is as long as the file measured now, under the lock that keeps it
  // so: no later cut-back can reach below that.
  std::int64_t length = file.length();
  struct stat st;
  if (access == RecordAccess::view_while_locked) {
    if (::fstat(file.handle(), &st) != 0) return BuildResult::unreadable;
    length = std::min<std::int64_t>(length, st.st_size);
  }
  std::int64_t count = length / kRecordSize;
  work.count = count;
  if (count > kSortMaxRecords) return BuildResult::unreadable;
  const std::size_t bytes = static_cast<std::size_t>(count) * kRecordSize;
  // A small list is copied through the I/O seam all the same: the copy
  // costs it next to nothing, and its reads stay where faults are tried.
  const bool viewed =
      access == RecordAccess::view_while_locked && bytes >= kViewFromBytes && work.view.map(file.handle(), bytes);
  try {
    // Page-aligned, so the kernel copies the file in at full speed, and in
    // huge pages where it can, so a large list does not take a page fault
    // every 4 KiB.  A view copies nothing, and needs no fresh memory, which
    // the kernel must clear before it is used.
    if (!viewed) {
      work.copy = make_page_aligned(bytes);
      advise_huge_pages(work.copy.get(), bytes);
    }
    work.keys.clear();
    work.keys.resize(static_cast<std::size_t>(count));
    advise_huge_pages(work.keys.data(), work.keys.size() * sizeof(SortKey));
  } catch (const std::bad_alloc&) {
    work.copy.reset();
    work.keys = {};
    return BuildResult::unreadable;
  }
  const int workers = worker_count(bytes);
  if (!viewed && !read_whole(file, work.copy.get(), bytes, workers)) return BuildResult::unreadable;

  const int width = sort_index_width(count);
  const int scan_end = scan_end_of(field);
  run_shares(workers, [&](int part, int parts) {
    const Share mine = share_of(static_cast<std::size_t>(count), part, parts);
    for (std::size_t i = mine.first; i < mine.last; ++i)
      work.keys[i] = make_sort_key(work.records() + i * kRecordSize, scan_end, static_cast<std::int64_t>(i), width);
  });
  sort_keys(work.keys);
  return BuildResult::built;
}

}  // namespace maillist
