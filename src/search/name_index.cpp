// Loading the name index and searching it.
#include "search/name_index.h"

#include <cstring>

#include "program.h"
#include "store/huge_pages.h"

namespace maillist {

void load_name_index(Program& p) {
  p.current_offset = 0;
  if (p.index_loaded == 1) return;
  p.console.write("Please stand by, I'm initializing...\n");

  // The table grows with the file; the length known at the start sizes it
  // once, so a file of a million records is loaded without reallocations.
  std::int64_t expected = (p.data_stream.length() + kRecordSize - 1) / kRecordSize * kIndexEntrySize;
  p.name_index.clear();
  p.name_index.reserve(static_cast<std::size_t>(expected));
  advise_huge_pages(p.name_index.data(), p.name_index.capacity());
  // The first 50 bytes of each record are appended straight from the data
  // file's read block: a call and two copies per record were most of the
  // load.  Every record of a block lies below the length the block was read
  // at, so asking the length before each block reaches exactly the records
  // the walk would; a last, incomplete record is read the usual way, its
  // missing bytes as 0xFF.
  while (p.current_offset < p.data_stream.length()) {
    const std::uint8_t* bytes = nullptr;
    std::size_t whole = p.data_stream.view_at(p.current_offset, bytes) / kRecordSize;
    if (whole == 0) {
      std::uint8_t entry[kIndexEntrySize];
      p.data_stream.read_at(p.current_offset, entry, kIndexEntrySize);
      p.name_index.insert(p.name_index.end(), entry, entry + kIndexEntrySize);
      p.current_offset += kRecordSize;
      continue;
    }
    for (std::size_t r = 0; r < whole; ++r, bytes += kRecordSize)
      p.name_index.insert(p.name_index.end(), bytes, bytes + kIndexEntrySize);
    p.current_offset += static_cast<std::int64_t>(whole) * kRecordSize;
  }
  p.index_loaded = 1;
  p.index_length = static_cast<std::int64_t>(p.name_index.size());
  p.current_offset = 0;
}

std::int64_t find_key(const Program& p, const char* key, std::int64_t start) {
  if (start < 0 || start >= p.index_length) return -1;
  const std::uint8_t* table = p.name_index.data();
  std::size_t rest = static_cast<std::size_t>(p.index_length - start);
  // memmem treats the empty key as found at the start, as the search must.
  const void* hit = memmem(table + start, rest, key, std::strlen(key));
  if (!hit) return -1;
  return static_cast<const std::uint8_t*>(hit) - table;
}

namespace {

void set_hit(Program& p, std::int64_t hit) {
  p.search_hit = hit;
  if (hit != -1) p.current_offset = record_offset_of(hit);
}

}  // namespace

void prompt_search_key(Program& p) {
  p.console.write("Please enter the search 'Key' ");
  p.console.read_line(p.search_key, 25);
  set_hit(p, find_key(p, p.search_key, 0));
}

void continue_search(Program& p) {
  std::int64_t start = (p.search_hit / kIndexEntrySize + 1) * kIndexEntrySize;
  set_hit(p, find_key(p, p.search_key, start));
}

}  // namespace maillist
