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

void NameIndex::release() {
  loaded_ = false;
  decltype(bytes_)().swap(bytes_);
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
  // A continued search most often finds its match soon: the first stretch
  // is looked at alone before the rest is shared out.  A match that runs
  // past the stretch's end is left to the rest, which begins where such a
  // match may begin.
  constexpr std::int64_t kLead = std::int64_t{1} << 20;
  const std::int64_t lead_end = std::min(length, start + kLead);
  const std::int64_t hit = find_in_entries(table, lead_end, key, start, 1);
  if (hit != -1 || lead_end == length) return hit;
  const std::int64_t rest_start = std::max(start, lead_end - static_cast<std::int64_t>(key.size()) + 1);
  return find_in_entries(table, length, key, rest_start, workers);
}

std::int64_t NameIndex::find(std::string_view key, std::int64_t start) const {
  return find_in_entries(bytes_.data(), byte_length(), key, start);
}

}  // namespace maillist
