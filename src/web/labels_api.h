// The label sheets on the page: the PDF (GET /api/labels.pdf), one page of
// it as a PNG for the preview (GET /api/labels.png), the products of the
// template library (GET /api/templates), and the print (POST /api/print).
// Each runs `maillist labels` itself, the program's own executable with
// the options as separate arguments, so that the page gets exactly what
// the subcommand writes, through the label-sheet module it loads; the
// server itself never loads the drawing libraries.
#pragma once

#include "web/connection.h"
#include "web/context.h"

namespace maillist::web {

void add_labels_routes(BoundedServer& server, Context& context);

}  // namespace maillist::web
