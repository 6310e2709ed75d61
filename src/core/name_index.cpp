// Loading the name index and searching it.
#include "core/name_index.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/huge_pages.h"
#include "core/parallel.h"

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
    const std::size_t take = std::min(kRecordsPerBlock, records.last - r);
    if (!file.read_exact(static_cast<std::int64_t>(r * kRecordSize), block, take * kRecordSize)) return false;
    for (std::size_t i = 0; i < take; ++i)
      std::memcpy(table + (r + i) * NameIndex::kEntrySize, block + i * kRecordSize, NameIndex::kEntrySize);
  }
  return true;
}

// A continued search most often finds its match soon: the first stretch of
// the table is looked at alone before the rest is shared out.
constexpr std::int64_t kLead = std::int64_t{1} << 20;

// The name entries as they stand in the records of a view.
struct Entries {
  const std::uint8_t* records;
  std::int64_t whole;
  const std::uint8_t* tail;  // the copied entry of a short last record, or null

  std::int64_t count() const { return whole + (tail ? 1 : 0); }
  std::int64_t length() const { return count() * NameIndex::kEntrySize; }
  const std::uint8_t* entry(std::int64_t i) const { return i < whole ? records + i * kRecordSize : tail; }
};

// Entries gathered at a time into a buffer that stays in the cache: the
// search runs over them back to back, as over a copied table, without a
// table the size of the list.
constexpr std::int64_t kGatherEntries = 256;
constexpr std::int64_t kEntry = NameIndex::kEntrySize;

std::vector<std::uint8_t> gather_buffer(std::string_view key) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(kGatherEntries * kEntry) + key.size());
}

// The first match of `key` (not empty) that begins at a position in
// [from, to) of the table `t`; a match may run on past `to`.  -1 when there
// is none.  `buffer` comes from gather_buffer(key).
std::int64_t find_between(const Entries& t, std::string_view key, std::int64_t from, std::int64_t to,
                          std::uint8_t* buffer) {
  const std::int64_t count = t.count();
  const auto k = static_cast<std::int64_t>(key.size());
  for (std::int64_t first = from / kEntry; first * kEntry < to; first += kGatherEntries) {
    const std::int64_t last = std::min({first + kGatherEntries, count, (to + kEntry - 1) / kEntry});
    std::uint8_t* at = buffer;
    for (std::int64_t e = first; e < last; ++e, at += kEntry) std::memcpy(at, t.entry(e), kEntry);
    // A match that begins in the last of them may run on into the entries after.
    for (std::int64_t e = last, need = k - 1; need > 0 && e < count; ++e) {
      const std::int64_t take = std::min(need, kEntry);
      std::memcpy(at, t.entry(e), static_cast<std::size_t>(take));
      at += take;
      need -= take;
    }
    const std::int64_t base = first * kEntry;
    const std::int64_t begin = std::max(from, base) - base;
    const std::int64_t end = std::min<std::int64_t>(at - buffer, std::min(to, last * kEntry) - base + k - 1);
    if (end - begin < k) continue;
    const void* hit = memmem(buffer + begin, static_cast<std::size_t>(end - begin), key.data(), key.size());
    if (hit) return base + (static_cast<const std::uint8_t*>(hit) - buffer);
  }
  return -1;
}

// The first match beginning in [from, to), the stretch shared out over
// `workers` threads.
std::int64_t find_between(const Entries& t, std::string_view key, std::int64_t from, std::int64_t to, int workers) {
  if (from >= to) return -1;
  if (workers <= 1) return find_between(t, key, from, to, gather_buffer(key).data());
  std::vector<std::int64_t> hits(static_cast<std::size_t>(workers), -1);
  run_shares(workers, [&](int part, int parts) {
    const Share share = share_of(static_cast<std::size_t>(to - from), part, parts);
    hits[static_cast<std::size_t>(part)] = find_between(t, key, from + static_cast<std::int64_t>(share.first),
                                                        from + static_cast<std::int64_t>(share.last),
                                                        gather_buffer(key).data());
  });
  for (std::int64_t hit : hits)
    if (hit != -1) return hit;
  return -1;
}

}  // namespace

bool NameIndex::load_shared(DataFile& file, int workers) {
  const std::int64_t length = file.length();
  const auto whole = static_cast<std::size_t>(length / kRecordSize);
  bytes_.resize(whole * kEntrySize);
  advise_huge_pages(bytes_.data(), bytes_.size());
  std::vector<PageAlignedBytes> blocks;
  for (int w = 0; w < workers; ++w) blocks.push_back(make_page_aligned(kLoadBlock));
  std::vector<char> read(static_cast<std::size_t>(workers), 0);
  run_shares(workers, [&](int part, int parts) {
    read[static_cast<std::size_t>(part)] =
        copy_entries(file, bytes_.data(), blocks[static_cast<std::size_t>(part)].get(), share_of(whole, part, parts));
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
  const bool mapped = file.with_shared_lock([&](std::int64_t length) {
    const std::int64_t whole = length / kRecordSize;
    // A list of less than one record is copied: there is nothing to gain.
    if (whole == 0 || !view_.map(file.handle(), static_cast<std::size_t>(whole * kRecordSize))) return false;
    if (length % kRecordSize != 0) {
      // The last, incomplete record, read as the walk reads it: its missing bytes as 0xFF.
      tail_.fill(0xFF);
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length % kRecordSize, kEntrySize));
      if (!file.read_exact(whole * kRecordSize, tail_.data(), want)) return false;
      has_tail_ = true;
    }
    view_records_ = whole;
    return true;
  });
  if (mapped) {
    loaded_ = true;
    return;
  }
  drop_view();
  load(file);
}

void NameIndex::drop_view() {
  view_.unmap();
  view_records_ = 0;
  has_tail_ = false;
}

const std::uint8_t* NameIndex::data() const {
  if (viewed() && bytes_.empty()) {
    bytes_.resize(static_cast<std::size_t>(byte_length()));
    for (std::int64_t i = 0; i < view_records_; ++i)
      std::memcpy(bytes_.data() + i * kEntrySize, view_.data() + i * kRecordSize, kEntrySize);
    if (has_tail_) std::memcpy(bytes_.data() + view_records_ * kEntrySize, tail_.data(), kEntrySize);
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
  run_shares(workers, [&](int part, int parts) {
    const Share share = share_of(rest, part, parts);
    const std::size_t end = std::min(rest, share.last + key.size() - 1);
    if (end <= share.first) return;
    const void* hit = memmem(from + share.first, end - share.first, key.data(), key.size());
    if (hit) hits[static_cast<std::size_t>(part)] = static_cast<const std::uint8_t*>(hit) - table;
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

std::int64_t find_in_records(const std::uint8_t* records, std::int64_t whole, const std::uint8_t* tail,
                             std::string_view key, std::int64_t start, int workers) {
  const Entries t{records, whole, tail};
  if (start < 0 || start >= t.length()) return -1;
  if (key.empty()) return start;
  return find_between(t, key, start, t.length(), workers);
}

std::int64_t find_in_records(const std::uint8_t* records, std::int64_t whole, const std::uint8_t* tail,
                             std::string_view key, std::int64_t start) {
  const Entries t{records, whole, tail};
  if (start < 0 || start >= t.length()) return -1;
  if (key.empty()) return start;
  // Threads as for the bytes of the records the search reads.
  const int workers = worker_count(static_cast<std::size_t>((t.length() - start) / kEntry * kRecordSize));
  if (workers == 1) return find_between(t, key, start, t.length(), 1);
  // A match that runs past the first stretch is found there: each search
  // reads on past the end of its stretch.
  const std::int64_t lead_end = std::min(t.length(), start + kLead);
  const std::int64_t hit = find_between(t, key, start, lead_end, 1);
  if (hit != -1) return hit;
  return find_between(t, key, lead_end, t.length(), workers);
}

std::int64_t NameIndex::find(std::string_view key, std::int64_t start) const {
  if (!viewed()) return find_in_entries(bytes_.data(), byte_length(), key, start);
  return find_in_records(view_.data(), view_records_, has_tail_ ? tail_.data() : nullptr, key, start);
}

}  // namespace maillist
