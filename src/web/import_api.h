// POST /api/import: a CSV, TSV, vCard or LDIF file, the request's body,
// added to the list by `maillist import` itself, so that the data file
// ends up exactly as the subcommand leaves it; with dry_run=1 nothing is
// written and the answer holds the records it would store and its report.
#pragma once

#include "web/connection.h"
#include "web/context.h"

namespace maillist::web {

void add_import_routes(BoundedServer& server, Context& context);

}  // namespace maillist::web
