// Printing address labels: one record's label from the record view (to the
// printer, with the offer of another copy), and the whole list of menu
// choice "4" (to the printer or to "MAILDAT.LST").
#pragma once

#include "core/store/label_output.h"

namespace maillist {

struct Program;

inline constexpr const char* kLabelWriteFailure = "Sorry, unable to write the labels...";

// One label with the offer of another copy, or one label of the whole list.
enum class LabelRun { single, whole_list };

// The message for a destination that could not be opened.
const char* label_output_failure(LabelDestination to);

// Writes the label of the record at current_offset to aux_stream.  For a
// single label, it is flushed and the operator asked for another copy, as
// often as the answer is "Y".  False as soon as a write fails; no further
// copy is offered then.
[[nodiscard]] bool print_label(Program& p, LabelDestination to, LabelRun run);

// Menu choice "4": one label for every record, in file order.
void print_all_labels(Program& p);

}  // namespace maillist
