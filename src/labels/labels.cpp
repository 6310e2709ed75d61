// Label printing: the whole list (menu choice "4").
#include "labels/labels.h"

#include "program.h"

namespace maillist {

void print_all_labels(Program&) {}

}  // namespace maillist
