// Building the sort keys from the records, and ordering them.
#include "core/sort/sort_keys.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>

#include "core/store/huge_pages.h"
#include "core/store/parallel.h"

namespace maillist {
namespace {

// Large reads: the whole file is wanted, and one call per record would cost
// a million system calls on a large list.  A chunk holds whole records, and
// its keys are built while its bytes are still in the cache.
constexpr std::size_t kReadChunk = 8 * 1024 * 1024;
static_assert(kReadChunk % kRecordSize == 0);

int decimal_digits(std::int64_t v) {
  int d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// The word of a record: the last run of non-blanks in bytes 0 to
// scan_end - 2, at most its first kSortWordWidth bytes into `word`, which is
// blank beyond them.
void copy_sort_word(const std::uint8_t* record, int scan_end, std::uint8_t* word) {
  int end = scan_end - 2;  // the last byte of the scan range
  // A field's blanks, eight at a time: most of a Name is the blanks behind it.
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  for (std::uint64_t eight; end >= 7; end -= 8) {
    std::memcpy(&eight, record + end - 7, sizeof eight);
    if (eight != kBlanks) break;
  }
  while (end >= 0 && record[end] == ' ') --end;
  int begin = end;
  while (begin > 0 && record[begin - 1] != ' ') --begin;
  if (end >= 0) std::memcpy(word, record + begin, static_cast<std::size_t>(std::min(end - begin + 1, kSortWordWidth)));
}

// Below this many keys a bucket is ordered by comparing the keys: sharing
// out so few costs more than comparing them.
constexpr std::size_t kRadixSmallBucket = 64;

using Buckets = std::array<std::size_t, 256>;

// Counts the keys of [first, last) by their byte `depth`.
Buckets count_bytes(const SortKey* first, const SortKey* last, int depth) {
  Buckets counts{};
  for (const SortKey* k = first; k != last; ++k) ++counts[k->bytes[depth]];
  return counts;
}

// Moves the keys of [first, last) into the buckets of their byte `depth`,
// in place (each key goes straight to the next free slot of its bucket,
// the key it displaces travelling on), and returns where each bucket ends.
Buckets distribute(SortKey* first, const Buckets& counts, int depth) {
  Buckets next{}, end{};
  std::size_t at = 0;
  for (int b = 0; b < 256; ++b) {
    next[b] = at;
    at += counts[b];
    end[b] = at;
  }
  for (int b = 0; b < 256; ++b) {
    while (next[b] < end[b]) {
      SortKey travelling = first[next[b]];
      int byte = travelling.bytes[depth];
      while (byte != b) {
        std::swap(travelling, first[next[byte]++]);
        byte = travelling.bytes[depth];
      }
      first[next[b]++] = travelling;
    }
  }
  return end;
}

// A stretch of keys that agree on their bytes before `depth`.
struct Bucket {
  SortKey* first;
  SortKey* last;
  int depth;
  std::size_t size() const { return static_cast<std::size_t>(last - first); }
};

// Skips the bytes on which every key of the bucket agrees; false when the
// bucket is ordered already (small buckets excepted, which are left).
bool skip_common_bytes(Bucket& bucket, Buckets& counts) {
  for (; bucket.depth < kSortKeyBytes; ++bucket.depth) {
    counts = count_bytes(bucket.first, bucket.last, bucket.depth);
    if (counts[bucket.first->bytes[bucket.depth]] != bucket.size()) return true;
  }
  return false;
}

// Splits the bucket once by its next byte that differs, adding the pieces
// of more than one key to `into`.
template <class Add>
void split_bucket(Bucket bucket, Add&& into) {
  Buckets counts;
  if (!skip_common_bytes(bucket, counts)) return;
  const Buckets end = distribute(bucket.first, counts, bucket.depth);
  std::size_t begin = 0;
  for (int b = 0; b < 256; ++b) {
    if (end[b] - begin > 1) into(Bucket{bucket.first + begin, bucket.first + end[b], bucket.depth + 1});
    begin = end[b];
  }
}

void radix_sort_bucket(Bucket bucket) {
  if (bucket.size() <= kRadixSmallBucket) {
    std::sort(bucket.first, bucket.last);
    return;
  }
  split_bucket(bucket, [](Bucket piece) { radix_sort_bucket(piece); });
}

}  // namespace

void make_sort_keys(const std::uint8_t* records, int scan_end, std::int64_t first, std::int64_t last, int index_width,
                    SortKey* out) {
  if (first >= last) return;
  // The index in decimal, left-justified in the blanks behind the word.
  std::uint8_t digits[kSortKeyBytes - kSortWordWidth];
  std::memset(digits, ' ', sizeof digits);
  int length = 0;
  for (std::int64_t v = first;; v /= 10) {
    ++length;
    if (v < 10) break;
  }
  for (std::int64_t v = first, i = length - 1; i >= 0; v /= 10, --i) digits[i] = static_cast<std::uint8_t>('0' + v % 10);
  for (std::int64_t index = first; index < last; ++index, ++out) {
    std::memset(out->bytes, ' ', kSortWordWidth);
    copy_sort_word(records + index * kRecordSize, scan_end, out->bytes);
    std::memcpy(out->bytes + kSortWordWidth, digits, sizeof digits);
    if (index_width < length) std::memset(out->bytes + kSortWordWidth + index_width, ' ', static_cast<std::size_t>(length - index_width));
    int d = length - 1;
    while (d >= 0 && digits[d] == '9') digits[d--] = '0';
    if (d >= 0) {
      ++digits[d];
    } else if (length < static_cast<int>(sizeof digits)) {
      digits[0] = '1';  // 99 + 1: one digit more
      digits[length++] = '0';
    }
  }
}

void radix_sort_keys(std::span<SortKey> keys, int workers) {
  if (keys.size() < 2) return;
  const Bucket all{keys.data(), keys.data() + keys.size(), 0};
  if (workers <= 1) {
    radix_sort_bucket(all);
    return;
  }
  // The buckets too large for one thread's fair share are split, all of
  // them side by side (the first on this thread alone), until none is left;
  // then the threads take the rest, the largest first.
  const std::size_t enough = std::max<std::size_t>(keys.size() / (static_cast<std::size_t>(workers) * 4), kRadixSmallBucket);
  std::vector<Bucket> buckets, large{all};
  while (!large.empty()) {
    std::vector<std::vector<Bucket>> pieces(large.size());
    std::atomic<std::size_t> next{0};
    run_shares(std::min<int>(workers, static_cast<int>(large.size())), [&](int, int) {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < large.size();)
        split_bucket(large[i], [&](Bucket piece) { pieces[i].push_back(piece); });
    });
    large.clear();
    for (const auto& split : pieces)
      for (const Bucket& piece : split) (piece.size() > enough ? large : buckets).push_back(piece);
  }
  std::sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) { return a.size() > b.size(); });
  std::atomic<std::size_t> next{0};
  run_shares(workers, [&](int, int) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < buckets.size();) radix_sort_bucket(buckets[i]);
  });
}

int sort_index_width(std::int64_t count) {
  return count <= 1 ? kSortIndexMinWidth : std::max(kSortIndexMinWidth, decimal_digits(count - 1));
}

SortKey make_sort_key(const std::uint8_t* record, int scan_end, std::int64_t index, int index_width) {
  SortKey key;
  std::memset(key.bytes, ' ', sizeof key.bytes);
  copy_sort_word(record, scan_end, key.bytes);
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

void sort_keys(std::span<SortKey> keys) { radix_sort_keys(keys, worker_count(keys.size() * kRecordSize)); }

BuildResult build_sort_keys(DataFile& file, SortField field, SortWork& work) {
  const std::int64_t count = file.length() / kRecordSize;
  work.count = count;
  if (count > kSortMaxRecords) return BuildResult::unreadable;
  const std::size_t bytes = static_cast<std::size_t>(count) * kRecordSize;
  try {
    // Page-aligned, so the kernel copies the file in at full speed, and in
    // huge pages where it can, so a large list does not take a page fault
    // every 4 KiB.
    work.copy = make_page_aligned(bytes);
    advise_huge_pages(work.copy.get(), bytes);
    work.keys.clear();
    work.keys.resize(static_cast<std::size_t>(count));
    advise_huge_pages(work.keys.data(), work.keys.size() * sizeof(SortKey));
  } catch (const std::bad_alloc&) {
    work.copy.reset();
    work.keys = {};
    return BuildResult::unreadable;
  }
  // Each reader reads its share of the chunks (and so of the fresh memory
  // they land in) and keys each chunk as soon as it is in.  A read that
  // fails or finds the file ended early stops that reader.
  const int width = sort_index_width(count);
  const int scan_end = scan_end_of(field);
  const int workers = worker_count(bytes);
  const std::size_t chunks = (bytes + kReadChunk - 1) / kReadChunk;
  std::vector<char> read(static_cast<std::size_t>(workers), 1);
  run_shares(workers, [&](int share, int shares) {
    const Share mine = share_of(chunks, share, shares);
    char& whole = read[static_cast<std::size_t>(share)];
    for (std::size_t c = mine.first; c < mine.last && whole; ++c) {
      const std::size_t at = c * kReadChunk, n = std::min(kReadChunk, bytes - at);
      whole = file.read_exact(static_cast<std::int64_t>(at), work.copy.get() + at, n);
      const auto first = static_cast<std::int64_t>(at / kRecordSize);
      if (whole) make_sort_keys(work.copy.get(), scan_end, first, first + static_cast<std::int64_t>(n / kRecordSize),
                                width, work.keys.data() + first);
    }
  });
  if (std::find(read.begin(), read.end(), 0) != read.end()) return BuildResult::unreadable;
  sort_keys(work.keys);
  return BuildResult::built;
}

std::vector<std::size_t> order_records(const RecordList& records, std::vector<std::size_t> chosen,
                                       SortField field) {
  const int width = sort_index_width(static_cast<std::int64_t>(records.count()));
  const int scan_end = scan_end_of(field);
  std::vector<SortKey> keys;
  keys.reserve(chosen.size());
  for (std::size_t i : chosen)
    keys.push_back(make_sort_key(records.record(i), scan_end, static_cast<std::int64_t>(i), width));
  sort_keys(keys);
  for (std::size_t k = 0; k < keys.size(); ++k) chosen[k] = static_cast<std::size_t>(sort_key_index(keys[k]));
  return chosen;
}

}  // namespace maillist
