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

#include "console/signals.h"
#include "core/store/record_edit.h"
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
  ScreenLockWait wait(p.console);
  EditOutcome done = EditOutcome::failed;
  bool closed_ok = true;
  if (!replace) {
    AppendOptions options;
    options.name_not_yet_synced = form.made;
    AppendResult appended = append_new_record(p.io, kDataFileName, record.data(), options, wait.waiting());
    done = appended.edit.outcome;
    closed_ok = appended.closed_ok;
    if (done == EditOutcome::written) p.current_offset = appended.edit.offset;
  } else {
    done = update_record(p.io, kDataFileName, p.data_file, p.current_offset, p.view_record,
                         RecordChange{nullptr, record.data()}, wait.waiting())
               .outcome;
    // Written and synced, or put back: the lock ends with the close.
    if (done == EditOutcome::written) closed_ok = p.data_file.close();
  }
  if (done == EditOutcome::given_up) check_termination();
  if (done == EditOutcome::changed) return Written::changed;  // gone or changed since the view read it
  if (done != EditOutcome::written) return Written::failed;
  form.made = false;
  // The record is confirmed; a close that failed is told when the form ends.
  if (!closed_ok) form.close_failed = true;
  return Written::yes;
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
