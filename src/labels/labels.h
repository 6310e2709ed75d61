// Label printing: the whole list (menu choice "4").
#pragma once

namespace maillist {

struct Program;

void print_all_labels(Program& p);

}  // namespace maillist
