// Menu choice "5": sorting the data file on the Name or the Zip.
#pragma once

namespace maillist {

struct Program;

void sort_list(Program& p);

}  // namespace maillist
