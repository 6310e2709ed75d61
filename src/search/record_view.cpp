// Menu choice "1": the key search and the record view with its actions.
#include "search/record_view.h"

#include "program.h"

namespace maillist {

void search_for_record(Program&) {}

}  // namespace maillist
