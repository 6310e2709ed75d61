// The entry form: create mode from menu choice "3", replace mode from the
// record view's Replace.
#pragma once

namespace maillist {

struct Program;

enum class FormMode {
  create,   // each filled form is appended, until the operator answers "0"
  replace,  // the form overwrites the record at current_offset once
};

void entry_form(Program& p, FormMode mode);

}  // namespace maillist
