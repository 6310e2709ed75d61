// The vdir folder of `maillist export --format vdir -o DIR`.
#pragma once

#include <optional>
#include <string>

#include "cli/context.h"

namespace maillist {

// Keeps the folder `dir` (made, with its missing parents, when it is not
// there) in step with the records of `data` that `match` chooses, in the
// order `sort` gives; reports on standard error and returns the exit status.
int export_to_vdir(CliContext& context, const std::string& dir, const std::string& data,
                   const std::optional<std::string>& match, const std::string& sort);

}  // namespace maillist
