// Choosing records for the subcommands that print or export them, by the
// same rules as the menu: --match takes the records that a search for the
// key from the start, then Continue after Continue, would show: each once,
// in file order, matched byte for byte over Company and Name, a match that
// runs on into the next record's bytes belonging to the record it begins in.
// Their order (--sort) is the sort's: order_records in core/sort.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/store/records.h"

namespace maillist {

// The indexes of the records chosen, in file order: those `match` finds, or
// all of them without it.
[[nodiscard]] std::vector<std::size_t> match_records(const RecordList& records, const std::optional<std::string>& match);

}  // namespace maillist
