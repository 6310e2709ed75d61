// Loading the name index and searching it.
#include "core/name_index.h"

#include <cstring>

#include "core/huge_pages.h"

namespace maillist {

void NameIndex::load(DataFile& file) {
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
  std::vector<std::uint8_t>().swap(bytes_);
}

std::int64_t find_in_entries(const std::uint8_t* table, std::int64_t length, std::string_view key, std::int64_t start) {
  if (start < 0 || start >= length) return -1;
  std::size_t rest = static_cast<std::size_t>(length - start);
  // memmem treats the empty key as found at the start, as the search must.
  const void* hit = memmem(table + start, rest, key.data(), key.size());
  if (!hit) return -1;
  return static_cast<const std::uint8_t*>(hit) - table;
}

std::int64_t NameIndex::find(std::string_view key, std::int64_t start) const {
  return find_in_entries(bytes_.data(), byte_length(), key, start);
}

}  // namespace maillist
