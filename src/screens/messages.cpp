// The data-file messages.
#include "screens/messages.h"

#include "screens/program.h"

namespace maillist {

// Each message here blocks until the operator answers, and the answer overwrites reply without
// being examined.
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

// Clears nothing itself: the record view blanks its lower band first, while the entry form leaves
// the typed form on screen.
void report_changed_meanwhile(Program& p) {
  Console& con = p.console;
  con.set_cursor(20, 4);
  con.write("Sorry, the list was changed meanwhile.  Press Return for menu ");
  con.read_line(p.reply, 1);
}

void report_write_failure(Program& p) { show_file_message(p, "Sorry, unable to write to the data file..."); }

}  // namespace maillist
