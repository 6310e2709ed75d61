// The page itself: its HTML, with the token for its own script, and its
// stylesheet and script, from the files built into the binary.
#pragma once

#include "web/connection.h"
#include "web/context.h"

namespace maillist::web {

void add_page_routes(BoundedServer& server, Context& context);

}  // namespace maillist::web
