// The entry form: five labelled input lines that become one 128-byte record.
// In create mode (menu choice "3") every filled form is appended to the data
// file and the form comes back blank until the operator answers "0"; in
// replace mode (the record view's Replace) the record at
// current_offset is overwritten once.  Every record reaches the disk (one
// write, then fsync) before the form says anything more; when it cannot, the
// file is put back as it was and the operator is told.
#include "screens/entry_form.h"

#include <array>
#include <cstdint>

#include "core/store/record_writes.h"
#include "screens/program.h"
#include "screens/data_access.h"
#include "screens/messages.h"

namespace maillist {
namespace {

void draw_form(Console& con) {
  con.clear_screen();
  con.set_cursor(4, 10);
  con.write("Mail List\n");
  for (const Field& f : kFields) {
    con.set_cursor(f.form_row, kFormPromptCol);
    con.write(f.form_prompt);
  }
}

std::array<std::uint8_t, kRecordSize> read_fields(Program& p) {
  const char* texts[5];
  for (int i = 0; i < 5; ++i) {
    const Field& f = kFields[i];
    p.console.set_cursor(f.form_row, f.form_cursor_col);
    p.console.read_line(p.field_text[i], f.limit);
    texts[i] = p.field_text[i];
  }
  return format_record(texts);
}

// The end steps of both modes.  A close that failed after a record had
// reached the disk is told here, unless a failure has just been shown.
void end_form(Program& p, bool close_failed) {
  p.name_index.mark_stale();
  p.action_letter = ' ';
  p.console.clear_screen();
  if (close_failed) report_write_failure(p);
}

enum class Written { yes, failed, changed };

struct FormFile {
  bool made = false;          // this form made the file, whose name is not synced yet
  bool close_failed = false;  // a close after a record reached the disk failed
};

// Writes one filled form under the data file's exclusive lock: appended at
// the end the file has now, whoever else appended meanwhile, or over the
// record at current_offset while the view it was replaced from still holds.
// The lock ends with the file's close, before anything is shown.
Written write_form(Program& p, bool replace, FormFile& form, const std::array<std::uint8_t, kRecordSize>& record) {
  LockOutcome got = lock_data(p, replace ? O_RDWR : O_RDWR | O_CREAT);
  if (got == LockOutcome::missing) return Written::changed;  // gone since the view read it
  if (got != LockOutcome::locked) return Written::failed;
  if (form.made) p.data_file.name_not_yet_synced();
  Written done = Written::failed;
  if (!replace) {
    p.current_offset = append_offset(p.data_file.length());
    if (append_record(p.data_file, record.data())) done = Written::yes;
  } else {
    ViewCheck view = check_view(p.data_file, p.current_offset, p.view_record);
    if (view == ViewCheck::changed) done = Written::changed;
    if (view == ViewCheck::current && replace_record(p.data_file, p.current_offset, record.data()))
      done = Written::yes;
  }
  if (done == Written::yes) form.made = false;
  // Written and synced, or put back: the record is confirmed, and a close
  // that fails is told when the form ends.
  if (!p.data_file.close() && done == Written::yes) form.close_failed = true;
  return done;
}

}  // namespace

void entry_form(Program& p, FormMode mode) {
  Console& con = p.console;
  const bool replace = mode == FormMode::replace;
  if (!replace) con.clear_screen();
  // A file that may not be written ends the program before the form is
  // shown; a missing one is made here.  Each record is then written under
  // the lock, and no file stays open while the operator types.
  open_data_for_update_or_end(p);
  FormFile form;
  form.made = p.data_file.created();
  p.data_file.close();

  for (;;) {
    draw_form(con);
    auto record = read_fields(p);
    Written written = write_form(p, replace, form, record);
    if (written == Written::changed) report_changed_meanwhile(p);
    if (written == Written::failed) report_write_failure(p);
    if (written != Written::yes) form.close_failed = false;  // a failure has just been shown
    if (written != Written::yes || replace) break;
    p.current_offset += kRecordSize;
    con.set_cursor(18, 4);
    con.write("Enter 0 to Exit, any other character to continue ");
    con.read_line(p.choice, 1);
    if (p.choice[0] == '0') break;
  }
  end_form(p, form.close_failed);
}

}  // namespace maillist
