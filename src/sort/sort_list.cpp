// Menu choice "5": sorting the data file on the Name or the Zip.
#include "sort/sort_list.h"

#include "program.h"

namespace maillist {

void sort_list(Program&) {}

}  // namespace maillist
