// Menu choice "5": sorting the data file on the Name or the Zip.  The
// operator picks the field, the records are ordered by their keys, and the
// sorted copy takes the place of "MAILDAT".  When the copy cannot be made,
// the data file stays exactly as it was and the operator is told.
#include "screens/sort_list.h"

#include "console/signals.h"
#include "core/sort/sorted_rewrite.h"
#include "screens/data_access.h"
#include "screens/messages.h"
#include "screens/program.h"

namespace maillist {
namespace {

// Shown behind "Writing Sorted File to Disk...", which leaves the cursor at
// row 10, column 40: the message fills the row to column 80 and its line end
// brings the wait to row 12, column 1.
void report_sort_failure(Program& p, const char* message) {
  p.console.write(message);
  p.console.write("Press Return to continue ");
  p.console.read_line(p.reply, 2);
}

}  // namespace

void sort_list(Program& p) {
  Console& con = p.console;
  if (!open_data_or_tell(p)) return;

  // The keys are about to take the name index's place: it is stale from now
  // on, and its memory goes back before the records are read.
  p.name_index.release();

  con.clear_screen();
  con.set_cursor(6, 1);
  p.data_file.close();
  con.write("Sort on (N)ame or (Z)ip?  ");
  con.read_line(p.reply, 1);
  p.reply[0] = upper_letter(p.reply[0]);
  const SortField field = p.reply[0] == 'Z' ? SortField::zip : SortField::name;

  // From the reading of the records to the rename of the sorted copy the
  // list is this instance's alone.  A file this user may not write is not
  // replaced by a copy of the user's own.
  LockOutcome locked = lock_data(p, O_RDWR);
  if (locked == LockOutcome::missing) {
    // Gone since the question.
    show_file_message(p, "Sorry, no data file exists...");
    return;
  }
  p.current_offset = 0;
  // The copy of a large list takes a while: the operator sees the message
  // meanwhile.  It is built under "temp", as the menu's sort always did.
  const RewriteResult written = sort_locked_file(
      p.io, kDataFileName, p.data_file, field,
      [&con] {
        con.clear_screen();
        con.set_cursor(10, 10);
        con.write("Writing Sorted File to Disk...");
        con.present();
      },
      NewFileName::sort_temp);
  // The rename is done or the copy removed: the lock ends.
  p.data_file.close();
  // A signal held during the work is acted on now that it is done.
  check_termination();
  if (written == RewriteResult::cannot_create) report_sort_failure(p, "Sorry, unable to open file for sorting...\n");
  if (written == RewriteResult::cannot_write) report_sort_failure(p, "Sorry, unable to write the sorted file...\n");
}

}  // namespace maillist
