// Record selection for --sort and --match.
#include "core/selection.h"

#include <algorithm>

#include "core/name_index.h"

namespace maillist {

std::vector<std::size_t> select_records(const RecordList& records, std::optional<SortField> sort,
                                        const std::optional<std::string>& match) {
  const std::size_t count = records.count();
  std::vector<std::size_t> chosen;
  if (match) {
    // The search runs over the name index built from these records.
    std::vector<std::uint8_t> table;
    table.reserve(count * NameIndex::kEntrySize);
    for (std::size_t i = 0; i < count; ++i)
      table.insert(table.end(), records.record(i), records.record(i) + NameIndex::kEntrySize);
    const auto length = static_cast<std::int64_t>(table.size());
    for (std::int64_t hit = find_in_entries(table.data(), length, *match, 0); hit != -1;
         hit = find_in_entries(table.data(), length, *match, NameIndex::next_entry(hit)))
      chosen.push_back(static_cast<std::size_t>(hit / NameIndex::kEntrySize));
  } else {
    chosen.resize(count);
    for (std::size_t i = 0; i < count; ++i) chosen[i] = i;
  }
  if (!sort) return chosen;

  // Keys as the sort of the whole file makes them: the file index and the
  // index width of the whole file, so the order is the menu's.
  const int width = sort_index_width(static_cast<std::int64_t>(count));
  const int scan_end = scan_end_of(*sort);
  std::vector<SortKey> keys;
  keys.reserve(chosen.size());
  for (std::size_t i : chosen)
    keys.push_back(make_sort_key(records.record(i), scan_end, static_cast<std::int64_t>(i), width));
  sort_keys(keys);
  for (std::size_t k = 0; k < keys.size(); ++k) chosen[k] = static_cast<std::size_t>(sort_key_index(keys[k]));
  return chosen;
}

}  // namespace maillist
