// The entry form: create mode from menu choice "3", replace mode when action_letter holds "R".
#include "entry/entry_form.h"

#include "program.h"

namespace maillist {

void entry_form(Program&) {}

}  // namespace maillist
