// Loading the name index and searching it.
#include "core/search/name_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "core/store/huge_pages.h"
#include "core/store/parallel.h"

namespace maillist {
namespace {

// A reader's block: small enough to stay in the cache between its read and
// the copy of its entries.
constexpr std::size_t kLoadBlock = 256 * 1024;
constexpr std::size_t kRecordsPerBlock = kLoadBlock / kRecordSize;

// Copies the first 50 bytes of the whole records [first, last) of `file` to
// their entries in `table`, reading them a block at a time into `block`;
// false when a read failed or came short (the file shrank meanwhile).
bool copy_entries(const DataFile& file, std::uint8_t* table, std::uint8_t* block, Share records) {
  for (std::size_t r = records.first; r < records.last; r += kRecordsPerBlock) {
    const std::size_t in_block = std::min(kRecordsPerBlock, records.last - r);
    if (!file.read_exact(static_cast<std::int64_t>(r * kRecordSize), block, in_block * kRecordSize)) return false;
    for (std::size_t i = 0; i < in_block; ++i)
      std::memcpy(table + (r + i) * NameIndex::kEntrySize, block + i * kRecordSize, NameIndex::kEntrySize);
  }
  return true;
}

// A continued search most often finds its match soon: the first stretch of
// the table is looked at alone before the rest is shared out.
constexpr std::int64_t kLead = std::int64_t{1} << 20;

// The name entries as they stand in a block of records read from the file.
struct Entries {
  const std::uint8_t* records;
  std::int64_t whole;
  const std::uint8_t* tail;  // the copied entry of a short last record, or null

  std::int64_t count() const { return whole + (tail ? 1 : 0); }
  std::int64_t length() const { return count() * NameIndex::kEntrySize; }
  const std::uint8_t* entry(std::int64_t i) const { return i < whole ? records + i * kRecordSize : tail; }
};

constexpr std::int64_t kEntry = NameIndex::kEntrySize;

// Whether `key` stands in the table `t` from byte `at` of entry `e` on,
// running on into the entries after it as far as it needs.
bool matches_at(const Entries& t, std::int64_t e, std::int64_t at, std::string_view key) {
  const std::int64_t count = t.count();
  for (std::size_t done = 0; done < key.size(); ++e, at = 0) {
    if (e >= count) return false;
    const std::size_t length = std::min(key.size() - done, static_cast<std::size_t>(kEntry - at));
    if (std::memcmp(t.entry(e) + at, key.data() + done, length) != 0) return false;
    done += length;
  }
  return true;
}

// The bytes an entry is read by: its 50, and the 14 after them, which in a
// record are the Street's and in a copied entry are padding.  Bit j of the
// result is set when a match of a key beginning with `first` and then
// `second` may begin at byte j: for j up to 48 both bytes are in the entry;
// for j = 49 the second is the next entry's first, and only the first is
// looked at.  A key of one byte has no second (`one_byte`).
constexpr std::size_t kReadBytes = 64;

#if defined(__SSE2__)
std::uint64_t candidates(const std::uint8_t* entry, std::uint8_t first, std::uint8_t second, bool one_byte) {
  const __m128i f = _mm_set1_epi8(static_cast<char>(first));
  const auto at = [&](int offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry + offset)); };
  const __m128i v0 = at(0), v1 = at(16), v2 = at(32), v3 = at(48);
  const __m128i a0 = _mm_cmpeq_epi8(v0, f), a1 = _mm_cmpeq_epi8(v1, f), a2 = _mm_cmpeq_epi8(v2, f),
                a3 = _mm_cmpeq_epi8(v3, f);
  const auto bits = [](__m128i m, int shift) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << shift;
  };
  if (one_byte) return (bits(a0, 0) | bits(a1, 16) | bits(a2, 32) | bits(a3, 48)) & ((std::uint64_t{1} << 50) - 1);
  const __m128i s = _mm_set1_epi8(static_cast<char>(second));
  // The byte after each: loads one further on, the last shifted down so as
  // to read nothing past byte 63.
  const __m128i b0 = _mm_cmpeq_epi8(at(1), s), b1 = _mm_cmpeq_epi8(at(17), s), b2 = _mm_cmpeq_epi8(at(33), s),
                b3 = _mm_cmpeq_epi8(_mm_srli_si128(v3, 1), s);
  const std::uint64_t both = bits(_mm_and_si128(a0, b0), 0) | bits(_mm_and_si128(a1, b1), 16) |
                             bits(_mm_and_si128(a2, b2), 32) | bits(_mm_and_si128(a3, b3), 48);
  return (both & ((std::uint64_t{1} << 49) - 1)) | (bits(a3, 48) & (std::uint64_t{1} << 49));
}
#else
std::uint64_t candidates(const std::uint8_t* entry, std::uint8_t first, std::uint8_t second, bool one_byte) {
  std::uint64_t bits = 0;
  for (int j = 0; j < kEntry; ++j)
    if (entry[j] == first && (one_byte || j == kEntry - 1 || entry[j + 1] == second)) bits |= std::uint64_t{1} << j;
  return bits;
}
#endif

// The first match of `key` (not empty) that begins at a position in
// [from, to) of the table `t`; a match may run on past `to`.  -1 when there
// is none.  Each entry is read where it stands in the block just read
// (still in the cache: nothing is asked for ahead), its first two bytes'
// candidates looked for side by side, and only those checked in full.
std::int64_t find_between(const Entries& t, std::string_view key, std::int64_t from, std::int64_t to) {
  const auto first = static_cast<std::uint8_t>(key[0]);
  const bool one_byte = key.size() == 1;
  const auto second = static_cast<std::uint8_t>(one_byte ? 0 : key[1]);
  const std::int64_t begin = from / kEntry, end = std::min(t.count(), (to + kEntry - 1) / kEntry);
  for (std::int64_t e = begin; e < end; ++e) {
    std::uint8_t padded[kReadBytes];
    const std::uint8_t* entry = t.entry(e);
    if (e >= t.whole) {
      // A copied entry has no Street behind it to read.
      std::memcpy(padded, entry, kEntry);
      std::memset(padded + kEntry, 0, kReadBytes - kEntry);
      entry = padded;
    }
    std::uint64_t bits = candidates(entry, first, second, one_byte);
    if (bits == 0) continue;
    const std::int64_t base = e * kEntry;
    if (base < from) bits &= ~std::uint64_t{0} << (from - base);
    if (to - base < kEntry) bits &= (std::uint64_t{1} << (to - base)) - 1;
    for (; bits != 0; bits &= bits - 1) {
      const int j = std::countr_zero(bits);
      if (matches_at(t, e, j, key)) return base + j;
    }
  }
  return -1;
}

// A view's reading block: whole records, small enough to stay in the cache
// while it is searched, and one record more, whose entry a match that
// begins in the block's last may run on into.
constexpr std::int64_t kViewRecords = 2048;
constexpr std::size_t kViewBlock = (kViewRecords + 1) * kRecordSize;

// The entries of `got` bytes of records read into `block`: the whole
// records, and the entry of a short last one copied into `tail` (its
// missing bytes 0xFF).
Entries entries_read(const std::uint8_t* block, std::size_t got, std::array<std::uint8_t, kEntry>& tail) {
  const auto whole = static_cast<std::int64_t>(got / kRecordSize);
  const std::size_t part = got % kRecordSize;
  if (part == 0) return {block, whole, nullptr};
  tail.fill(0xFF);
  std::memcpy(tail.data(), block + whole * kRecordSize, std::min<std::size_t>(part, kEntry));
  return {block, whole, tail.data()};
}

// The records of the first `length` bytes of a file, read a block at a
// time from entry `e` on: each block's entries handed to `use` with the
// number of the first and how many are the block's own (the one after
// them is the next block's first), until `use` says stop, the entries up
// to `end` are done, or the file ends (cut back meanwhile, or unreadable).
template <class Use>
void read_entries(const FileReader& file, std::int64_t length, std::int64_t e, std::int64_t end, std::uint8_t* block,
                  Use use) {
  std::array<std::uint8_t, kEntry> tail;
  while (e < end) {
    const std::int64_t own = std::min(kViewRecords, end - e);
    const auto want = static_cast<std::size_t>(std::min((own + 1) * kRecordSize, length - e * kRecordSize));
    bool failed = false;
    const std::size_t got = file.read(e * kRecordSize, block, want, failed);
    const Entries t = entries_read(block, got, tail);
    if (t.count() == 0 || !use(t, e, std::min(own, t.count()))) return;
    if (got < want) return;
    e += own;
  }
}

// The first match beginning in [from, to) of the table of the entries of
// the file's first `length` bytes; a match may run on past `to`.  -1 when
// there is none, or when `stop` says the answer is not wanted any more.
template <class Stop>
std::int64_t find_in_file_between(const FileReader& file, std::int64_t length, std::string_view key, std::int64_t from,
                                  std::int64_t to, std::uint8_t* block, Stop stop) {
  std::int64_t hit = -1;
  read_entries(file, length, from / kEntry, (to + kEntry - 1) / kEntry, block,
               [&](const Entries& t, std::int64_t first, std::int64_t own) {
                 const std::int64_t base = first * kEntry;
                 const std::int64_t found =
                     find_between(t, key, std::max<std::int64_t>(from - base, 0), std::min(to - base, own * kEntry));
                 if (found != -1) hit = base + found;
                 return found == -1 && !stop();
               });
  return hit;
}

// The first match beginning in [from, to), the stretch shared out over
// `workers` threads, each reading its own share of the records.  A share
// stops once a share before it has found a match: its own would not count.
std::int64_t find_in_file_between(const FileReader& file, std::int64_t length, std::string_view key, std::int64_t from,
                                  std::int64_t to, int workers) {
  if (from >= to) return -1;
  std::vector<std::int64_t> hits(static_cast<std::size_t>(workers), -1);
  std::atomic<int> first_found{workers};
  run_shares(workers, [&](int share, int shares) {
    const Share mine = share_of(static_cast<std::size_t>(to - from), share, shares);
    PageAlignedBytes block = make_page_aligned(kViewBlock);
    const std::int64_t hit =
        find_in_file_between(file, length, key, from + static_cast<std::int64_t>(mine.first),
                             from + static_cast<std::int64_t>(mine.last), block.get(),
                             [&] { return first_found.load(std::memory_order_relaxed) < share; });
    hits[static_cast<std::size_t>(share)] = hit;
    if (hit == -1) return;
    int seen = first_found.load(std::memory_order_relaxed);
    while (share < seen && !first_found.compare_exchange_weak(seen, share, std::memory_order_relaxed)) {
    }
  });
  for (std::int64_t hit : hits)
    if (hit != -1) return hit;
  return -1;
}

// The entries a file's first `length` bytes hold, a short last record's included.
std::int64_t entry_bytes(std::int64_t length) { return (length + kRecordSize - 1) / kRecordSize * kEntry; }

}  // namespace

bool NameIndex::load_shared(DataFile& file, int workers) {
  const std::int64_t length = file.length();
  const auto whole = static_cast<std::size_t>(length / kRecordSize);
  bytes_.resize(whole * kEntrySize);
  advise_huge_pages(bytes_.data(), bytes_.size());
  std::vector<PageAlignedBytes> blocks;
  for (int w = 0; w < workers; ++w) blocks.push_back(make_page_aligned(kLoadBlock));
  std::vector<char> read(static_cast<std::size_t>(workers), 0);
  run_shares(workers, [&](int share, int shares) {
    read[static_cast<std::size_t>(share)] =
        copy_entries(file, bytes_.data(), blocks[static_cast<std::size_t>(share)].get(), share_of(whole, share, shares));
  });
  if (std::find(read.begin(), read.end(), 0) != read.end()) return false;
  if (length % kRecordSize != 0) {
    // The last, incomplete record, read as the walk reads it: its missing bytes as 0xFF.
    std::uint8_t entry[kEntrySize];
    (void)file.read_at(static_cast<std::int64_t>(whole) * kRecordSize, entry, kEntrySize);
    bytes_.insert(bytes_.end(), entry, entry + kEntrySize);
  }
  return true;
}

void NameIndex::load(DataFile& file) {
  drop_view();
  // A large file is read by several readers at once, each its own share of
  // the records; should the file shrink under them, it is read again the
  // plain way, which stops where the file now ends.
  const int workers = worker_count(static_cast<std::size_t>(std::max<std::int64_t>(file.length(), 0)));
  if (workers > 1 && load_shared(file, workers)) {
    loaded_ = true;
    return;
  }
  // The table grows with the file; the length known at the start sizes it
  // once, so a file of a million records is loaded without reallocations.
  std::int64_t expected = (file.length() + kRecordSize - 1) / kRecordSize * kEntrySize;
  bytes_.clear();
  bytes_.reserve(static_cast<std::size_t>(expected));
  advise_huge_pages(bytes_.data(), bytes_.capacity());
  // The first 50 bytes of each record are appended straight from the data
  // file's read block: a call and two copies per record were most of the
  // load.  Every record of a block lies below the length the block was read
  // at, so asking the length before each block reaches exactly the records
  // the walk would; a last, incomplete record is read the usual way, its
  // missing bytes as 0xFF.
  std::int64_t offset = 0;
  while (offset < file.length()) {
    std::span<const std::uint8_t> block = file.view_at(offset);
    std::size_t whole = block.size() / kRecordSize;
    const std::uint8_t* bytes = block.data();
    if (whole == 0) {
      std::uint8_t entry[kEntrySize];
      (void)file.read_at(offset, entry, kEntrySize);
      bytes_.insert(bytes_.end(), entry, entry + kEntrySize);
      offset += kRecordSize;
      continue;
    }
    for (std::size_t r = 0; r < whole; ++r, bytes += kRecordSize) bytes_.insert(bytes_.end(), bytes, bytes + kEntrySize);
    offset += static_cast<std::int64_t>(whole) * kRecordSize;
  }
  loaded_ = true;
}

void NameIndex::view(DataFile& file) {
  release();
  if (reader_.open_from(file)) {
    view_length_ = reader_.length();
    loaded_ = true;
    return;
  }
  load(file);
}

void NameIndex::drop_view() {
  reader_.close();
  view_length_ = 0;
}

std::int64_t NameIndex::byte_length() const {
  if (!viewed()) return static_cast<std::int64_t>(bytes_.size());
  return entry_bytes(std::min(view_length_, reader_.length()));
}

const std::uint8_t* NameIndex::data() const {
  if (viewed() && bytes_.empty()) {
    const std::int64_t length = std::min(view_length_, reader_.length());
    bytes_.reserve(static_cast<std::size_t>(entry_bytes(length)));
    PageAlignedBytes block = make_page_aligned(kViewBlock);
    read_entries(reader_, length, 0, entry_bytes(length) / kEntrySize, block.get(),
                 [&](const Entries& t, std::int64_t, std::int64_t own) {
                   for (std::int64_t i = 0; i < own; ++i) bytes_.insert(bytes_.end(), t.entry(i), t.entry(i) + kEntrySize);
                   return true;
                 });
  }
  return bytes_.data();
}

void NameIndex::release() {
  loaded_ = false;
  decltype(bytes_)().swap(bytes_);
  drop_view();
}

std::int64_t find_in_entries(const std::uint8_t* table, std::int64_t length, std::string_view key, std::int64_t start,
                             int workers) {
  if (start < 0 || start >= length) return -1;
  const std::uint8_t* from = table + start;
  const auto rest = static_cast<std::size_t>(length - start);
  // memmem treats the empty key as found at the start, as the search must.
  if (workers <= 1 || key.empty() || rest < key.size()) {
    const void* hit = memmem(from, rest, key.data(), key.size());
    return hit ? static_cast<const std::uint8_t*>(hit) - table : -1;
  }
  // Each share is searched for matches that begin in it, so it runs on into
  // the next by the key's length less one; the first share with a match
  // holds the first match.
  std::vector<std::int64_t> hits(static_cast<std::size_t>(workers), -1);
  run_shares(workers, [&](int share, int shares) {
    const Share mine = share_of(rest, share, shares);
    const std::size_t end = std::min(rest, mine.last + key.size() - 1);
    if (end <= mine.first) return;
    const void* hit = memmem(from + mine.first, end - mine.first, key.data(), key.size());
    if (hit) hits[static_cast<std::size_t>(share)] = static_cast<const std::uint8_t*>(hit) - table;
  });
  for (std::int64_t hit : hits)
    if (hit != -1) return hit;
  return -1;
}

std::int64_t find_in_entries(const std::uint8_t* table, std::int64_t length, std::string_view key, std::int64_t start) {
  if (start < 0 || start >= length) return -1;
  const int workers = worker_count(static_cast<std::size_t>(length - start));
  if (workers == 1) return find_in_entries(table, length, key, start, 1);
  // The first stretch is looked at alone before the rest is shared out.  A
  // match that runs past the stretch's end is left to the rest, which
  // begins where such a match may begin.
  const std::int64_t lead_end = std::min(length, start + kLead);
  const std::int64_t hit = find_in_entries(table, lead_end, key, start, 1);
  if (hit != -1 || lead_end == length) return hit;
  const std::int64_t rest_start = std::max(start, lead_end - static_cast<std::int64_t>(key.size()) + 1);
  return find_in_entries(table, length, key, rest_start, workers);
}

std::int64_t find_in_file(const FileReader& file, std::int64_t length, std::string_view key, std::int64_t start,
                          int workers) {
  // A file cut back since the view was taken holds less.
  length = std::min(length, file.length());
  const std::int64_t table = entry_bytes(length);
  if (start < 0 || start >= table) return -1;
  if (key.empty()) return start;
  if (workers <= 1) {
    PageAlignedBytes block = make_page_aligned(kViewBlock);
    return find_in_file_between(file, length, key, start, table, block.get(), [] { return false; });
  }
  return find_in_file_between(file, length, key, start, table, workers);
}

std::int64_t find_in_file(const FileReader& file, std::int64_t length, std::string_view key, std::int64_t start) {
  length = std::min(length, file.length());
  const std::int64_t table = entry_bytes(length);
  if (start < 0 || start >= table) return -1;
  // Threads by the bytes to be read.
  const std::int64_t from_record = start / kEntry * kRecordSize;
  const int workers = worker_count(static_cast<std::size_t>(length - from_record));
  if (workers == 1 || key.empty()) return find_in_file(file, length, key, start, 1);
  // A match that runs past the first stretch is found there: each search
  // reads on past the end of its stretch.
  const std::int64_t lead_end = std::min(table, start + kLead);
  PageAlignedBytes block = make_page_aligned(kViewBlock);
  const std::int64_t hit = find_in_file_between(file, length, key, start, lead_end, block.get(), [] { return false; });
  if (hit != -1) return hit;
  return find_in_file_between(file, length, key, lead_end, table, workers);
}

namespace {

enum class Confirmed { yes, changed, gone };

// Whether the match of `key` at `hit` stands in the file now: its record
// read into `record`, and the next record's entry where the key runs on
// into it.  Bytes past the end read as 0xFF, as the index holds them for a
// short last record.
Confirmed confirm(const DataFile& file, std::string_view key, std::int64_t hit, std::uint8_t* record) {
  const std::int64_t offset = NameIndex::record_offset_of(hit);
  if (file.read_present(offset, record, kRecordSize) <= 0) return Confirmed::gone;
  const auto at = static_cast<std::size_t>(hit % kEntry);
  const std::size_t here = std::min(key.size(), static_cast<std::size_t>(kEntry) - at);
  if (std::memcmp(record + at, key.data(), here) != 0) return Confirmed::changed;
  if (here == key.size()) return Confirmed::yes;
  std::uint8_t next[kEntry];
  if (file.read_present(offset + kRecordSize, next, kEntry) <= 0) return Confirmed::changed;
  return std::memcmp(next, key.data() + here, key.size() - here) == 0 ? Confirmed::yes : Confirmed::changed;
}

}  // namespace

std::int64_t find_confirmed(const NameIndex& index, const DataFile& file, std::string_view key, std::int64_t start,
                            std::uint8_t* record) {
  for (std::int64_t hit = index.find(key, start); hit != -1; hit = index.find(key, NameIndex::next_entry(hit))) {
    switch (confirm(file, key, hit, record)) {
      case Confirmed::yes: return hit;
      case Confirmed::changed: break;
      case Confirmed::gone: return -1;
    }
  }
  return -1;
}

std::int64_t NameIndex::find(std::string_view key, std::int64_t start) const {
  if (!viewed()) return find_in_entries(bytes_.data(), byte_length(), key, start);
  return find_in_file(reader_, view_length_, key, start);
}

}  // namespace maillist
