// Address labels: the label of one record, to the printer "prn" or to the
// file "MAILDAT.LST", and the whole list (menu choice "4").  A label is six
// CR LF lines (a blank line, Company, Name, Street, the first 32 bytes of
// City-State-Zip, a blank line); on the printer it is framed by the
// emphasized-print codes ESC E and ESC F.
#pragma once

namespace maillist {

struct Program;

inline constexpr const char* kPrinterName = "prn";
inline constexpr const char* kLabelFileName = "MAILDAT.LST";
inline constexpr const char* kLabelWriteFailure = "Sorry, unable to write the labels...";

// Opens aux_stream on "MAILDAT.LST" (emptied) when print_to_file is set,
// else on the printer "prn" (appended to, created when missing).  False when
// it cannot be opened; nothing is open then.
bool open_print_output(Program& p);

// The message for an output that open_print_output could not open.
const char* print_output_failure(const Program& p);

// Writes the label of the record at current_offset to aux_stream.  Unless
// choice holds "4" (the whole list), the label is flushed and the operator
// asked for another copy, as often as the answer is "Y".  False as soon as a
// write fails; no further copy is offered then.
bool print_label(Program& p);

// Menu choice "4": one label for every record, in file order.
void print_all_labels(Program& p);

}  // namespace maillist
