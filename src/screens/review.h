// The name review list of menu choice "2".
#pragma once

namespace maillist {

struct Program;

void review_record_names(Program& p);

}  // namespace maillist
