// Choosing and ordering records for the subcommands that print or export
// them, by the same rules as the menu: --sort orders as the sort does (the
// same keys, so records that share a sort word follow their file indexes
// compared as text), and --match takes the records that a search for the
// key from the start, then Continue after Continue, would show: each once,
// in file order, matched byte for byte over Company and Name, a match that
// runs on into the next record's bytes belonging to the record it begins in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/sort_keys.h"

namespace maillist {

// The indexes of the records chosen: those `match` finds (all of them
// without it), ordered by `sort` when given, else in file order.
[[nodiscard]] std::vector<std::size_t> select_records(const RecordList& records, std::optional<SortField> sort,
                                                      const std::optional<std::string>& match);

}  // namespace maillist
