// The whole list: its export as a download (GET /api/export), its probable
// duplicates (GET /api/duplicates) and its sort (POST /api/sort).
#pragma once

#include "web/connection.h"
#include "web/context.h"

namespace maillist::web {

void add_list_routes(BoundedServer& server, Context& context);

}  // namespace maillist::web
