// Label printing from the record view and from the menu.
#include "screens/label_printing.h"

#include "console/signals.h"
#include "screens/data_access.h"
#include "screens/messages.h"
#include "screens/program.h"

namespace maillist {

const char* label_output_failure(LabelDestination to) {
  return to == LabelDestination::file ? "Sorry, unable to open MAILDAT.LST..." : "Sorry, unable to open the printer...";
}

bool print_label(Program& p, LabelDestination to, LabelRun run) {
  const bool single = run == LabelRun::single;
  for (;;) {
    // Every copy is read afresh, so it shows the record as the file holds it now.
    // A record that cannot be read is not printed as the 0xFF bytes it left.
    if (!p.data_file.read_at(p.current_offset, p.record_buffer, kLabelSourceBytes)) return false;
    LabelBytes bytes;
    std::size_t n = format_label(p.record_buffer, to, bytes);
    if (!p.aux_stream.write(bytes.data(), n)) return false;
    // A single label has left before the operator is asked anything; the
    // whole list is written in large blocks and checked at its close.
    if (!single) return true;
    if (!p.aux_stream.flush()) return false;
    p.console.write("\n\tAnother Copy (Y/N)? ");
    p.console.read_line(p.reply, 1);
    if (upper_letter(p.reply[0]) != 'Y') return true;
  }
}

void print_all_labels(Program& p) {
  Console& con = p.console;
  con.print("\n\n\t          Redirect output to file %s <Y/N>? ", kLabelFileName);
  con.read_line(p.reply, 1);
  p.reply[0] = upper_letter(p.reply[0]);
  const LabelDestination to = p.reply[0] == 'Y' ? LabelDestination::file : LabelDestination::printer;

  // A missing data file has shown its own screen and counts as no records:
  // the output is still opened and closed, so a chosen MAILDAT.LST is left
  // empty.  One that is there but cannot be read has shown its screen too,
  // and its labels are unknown: the old output stays as it was.
  if (open_data_or_tell_why(p) == OpenOutcome::failed) return;

  const char* failure = nullptr;
  if (!p.aux_stream.open(to, p.data_file)) {
    failure = label_output_failure(to);
  } else {
    bool written = true;
    p.current_offset = 0;
    while (p.data_file.is_open() && p.current_offset < p.data_file.length()) {
      if (!print_label(p, to, LabelRun::whole_list)) {
        written = false;
        break;
      }
      p.current_offset += kRecordSize;
    }
    if (!p.aux_stream.finish(written)) failure = kLabelWriteFailure;
  }
  // Only read from, so a failed close cannot cost a byte.
  p.data_file.close();
  // A signal held during the run is acted on now that the output is whole or removed.
  check_termination();
  if (failure) show_file_message(p, failure);
}

}  // namespace maillist
