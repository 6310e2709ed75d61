// The data-file screens.
#include "screens/messages.h"

#include "console/ending.h"
#include "core/data_open.h"
#include "screens/program.h"

namespace maillist {

void show_message_and_wait(Program& p, const char* message, int row, int col) {
  Console& con = p.console;
  con.set_cursor(row, col);
  con.write(message);
  con.set_cursor(row + 2, col);
  con.write("Press Return to continue ");
  con.read_line(p.reply, 2);
}

void show_file_message(Program& p, const char* message) {
  p.console.clear_screen();
  show_message_and_wait(p, message, 12, 12);
}

bool open_data_or_tell(Program& p) {
  if (open_data_for_reading(p.io, p.data_stream) == OpenOutcome::opened) return true;
  show_file_message(p, "Sorry, no data file exists...");
  return false;
}

void open_data_for_update_or_end(Program& p) {
  if (open_data_for_update(p.io, p.data_stream) == OpenOutcome::opened) return;
  p.console.write("fdopen failed");
  throw ProgramExit{1};
}

void report_write_failure(Program& p) { show_file_message(p, "Sorry, unable to write to the data file..."); }

}  // namespace maillist
