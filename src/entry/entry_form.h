// The entry form: create mode from menu choice "3", replace mode when action_letter holds "R".
#pragma once

namespace maillist {

struct Program;

void entry_form(Program& p);

}  // namespace maillist
