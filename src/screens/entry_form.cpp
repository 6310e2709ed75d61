// The entry form: five labelled input lines that become one 128-byte record.
// In create mode (menu choice "3") every filled form is appended to the data
// file and the form comes back blank until the operator answers "0"; in
// replace mode (the record view's Replace) the record at
// current_offset is overwritten once.  Every record reaches the disk (one
// write, then fsync) before the form says anything more; when it cannot, the
// file is put back as it was and the operator is told.
#include "screens/entry_form.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "screens/program.h"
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

// Appends `record` at current_offset, where the file ends at `end`.  A file
// left with a partial record by some other program has its last record
// filled out with blanks first, in the same write, so every record stays on
// the 128-byte grid.  On failure the file is cut back to `end`: no partial
// record remains.
bool append_record(Program& p, std::int64_t end, const std::array<std::uint8_t, kRecordSize>& record) {
  std::array<std::uint8_t, 2 * kRecordSize> bytes;
  std::size_t pad = static_cast<std::size_t>(p.current_offset - end);
  std::memset(bytes.data(), ' ', pad);
  std::memcpy(bytes.data() + pad, record.data(), kRecordSize);
  if (p.data_stream.write_at(end, bytes.data(), pad + kRecordSize) && p.data_stream.sync()) return true;
  // Best effort: the failure is reported whether or not the cut succeeds.
  p.data_stream.truncate(end);
  return false;
}

// Overwrites the record at current_offset.  When the write fails part way,
// the bytes that stood there are put back, so the old record is not lost to
// a half-written new one; when they cannot be read first, nothing is written,
// since a failed write could then not be undone.
bool replace_record(Program& p, const std::array<std::uint8_t, kRecordSize>& record) {
  DataFile& file = p.data_stream;
  std::int64_t old_length = file.length();
  std::uint8_t old[kRecordSize];
  if (!file.read_at(p.current_offset, old, kRecordSize)) return false;
  if (file.write_at(p.current_offset, record.data(), kRecordSize) && file.sync()) return true;
  // Best effort, as for an append: the failure is reported in any case.
  std::int64_t kept = std::clamp<std::int64_t>(old_length - p.current_offset, 0, kRecordSize);
  if (kept > 0) file.write_at(p.current_offset, old, static_cast<std::size_t>(kept));
  if (file.length() > old_length) file.truncate(old_length);
  file.sync();
  return false;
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
  if (form.made) p.data_stream.name_not_yet_synced();
  Written done = Written::failed;
  if (!replace) {
    const std::int64_t end = p.data_stream.length();
    // The next multiple of 128: the length itself for a file this program wrote.
    p.current_offset = (end + kRecordSize - 1) / kRecordSize * kRecordSize;
    if (append_record(p, end, record)) done = Written::yes;
  } else {
    ViewCheck view = check_view(p.data_stream, p.current_offset, p.view_record);
    if (view == ViewCheck::changed) done = Written::changed;
    if (view == ViewCheck::current && replace_record(p, record)) done = Written::yes;
  }
  if (done == Written::yes) form.made = false;
  // Written and synced, or put back: the record is confirmed, and a close
  // that fails is told when the form ends.
  if (!p.data_stream.close() && done == Written::yes) form.close_failed = true;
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
  form.made = p.data_stream.created();
  p.data_stream.close();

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
