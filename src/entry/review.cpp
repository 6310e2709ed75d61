// The name review list of menu choice "2".
#include "entry/review.h"

#include "program.h"

namespace maillist {

void review_record_names(Program&) {}

}  // namespace maillist
