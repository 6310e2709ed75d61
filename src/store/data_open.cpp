// Opening the data file, and its failure screens.
#include "store/data_open.h"

#include <cerrno>

#include "console/ending.h"
#include "program.h"

namespace maillist {

// Each open here first closes data_stream, then lets DataFile::open judge the file. A failed
// read-only open is shown to the operator and flagged for the caller, while a failed update open
// ends the program.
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

void open_data_for_reading(Program& p) {
  p.data_stream.close();
  // O_NONBLOCK keeps the open from waiting on a pipe, which DataFile::open then turns down.
  if (p.data_stream.open(p.io, kDataFileName, O_RDONLY | O_NONBLOCK)) return;
  show_file_message(p, "Sorry, no data file exists...");
  p.no_data_file = 1;
}

void open_data_for_update(Program& p) {
  p.data_stream.close();
  if (p.data_stream.open(p.io, kDataFileName, O_RDWR | O_NONBLOCK)) return;
  // Only a missing file is created. O_EXCL makes this fail if one has appeared meanwhile, and
  // marks the file as new for sync.
  if (errno == ENOENT && p.data_stream.open(p.io, kDataFileName, O_RDWR | O_CREAT | O_EXCL, 0666)) return;
  p.console.write("fdopen failed");
  throw ProgramExit{1};
}

void report_write_failure(Program& p) { show_file_message(p, "Sorry, unable to write to the data file..."); }

}  // namespace maillist
