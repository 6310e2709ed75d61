// Menu choice "1": the key search and the record view with its actions.
#pragma once

namespace maillist {

struct Program;

void search_for_record(Program& p);

}  // namespace maillist
