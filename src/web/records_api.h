// The records: the list and the search (GET /api/records), one record with
// its version (GET /api/records/N), and the changes of one record.
#pragma once

#include "web/connection.h"
#include "web/context.h"

namespace maillist::web {

void add_record_routes(BoundedServer& server, Context& context);

}  // namespace maillist::web
