// Record selection for --match.
#include "core/search/selection.h"

#include "core/search/name_index.h"

namespace maillist {

// Copies each record's name bytes into one temporary table and turns match positions there into
// record indexes; without a key it lists every index.
std::vector<std::size_t> match_records(const RecordList& records, const std::optional<std::string>& match) {
  const std::size_t count = records.count();
  std::vector<std::size_t> chosen;
  if (match) {
    // The search runs over the name index built from these records.
    std::vector<std::uint8_t> table;
    table.reserve(count * NameIndex::kEntrySize);
    for (std::size_t i = 0; i < count; ++i)
      table.insert(table.end(), records.record(i), records.record(i) + NameIndex::kEntrySize);
    const auto length = static_cast<std::int64_t>(table.size());
    // With 50-byte entries, a hit at 120 gives index 2 and the search resumes at 150, so a record
    // holding the key twice is chosen once and indexes stay ascending.
    for (std::int64_t hit = find_in_entries(table.data(), length, *match, 0); hit != -1;
         hit = find_in_entries(table.data(), length, *match, NameIndex::next_entry(hit)))
      chosen.push_back(static_cast<std::size_t>(hit / NameIndex::kEntrySize));
  } else {
    chosen.resize(count);
    for (std::size_t i = 0; i < count; ++i) chosen[i] = i;
  }
  return chosen;
}

}  // namespace maillist
