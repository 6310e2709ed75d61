// The record view and its actions.  The view's band below the record (rows
// 16 to 24) holds the action prompt and whatever an action asks; the record
// above it is drawn only when a record is shown anew.
#include "screens/record_view.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/signals.h"
#include "core/store/record_edit.h"
#include "screens/entry_form.h"
#include "screens/data_access.h"
#include "screens/label_printing.h"
#include "screens/messages.h"
#include "screens/program.h"
#include "screens/search.h"

namespace maillist {
namespace {

constexpr int kBandTop = 16;

// The data file has been only read, or its last write was synced (or its
// failure shown): a failed close cannot cost a byte, and the descriptor is
// released anyway.
void close_data_file(Program& p) { p.data_file.close(); }

void no_match_notice(Program& p) {
  Console& con = p.console;
  con.clear_screen();
  con.set_cursor(6, 4);
  con.write("No Match Found, Press RETURN for Menu ");
  con.read_line(p.reply, 1);
  close_data_file(p);
}

// A label that could not be printed is reported in the band, so that the
// record stays on view above it.
void report_in_band(Program& p, const char* message) {
  p.console.clear_rows(kBandTop, 24);
  show_message_and_wait(p, message, 20, 4);
}

// A label from the record view goes to the printer.
void print_action(Program& p) {
  constexpr LabelDestination kTo = LabelDestination::printer;
  if (!p.aux_stream.open(kTo, p.data_file)) {
    report_in_band(p, label_output_failure(kTo));
    return;
  }
  bool printed = p.aux_stream.finish(print_label(p, kTo, LabelRun::single));
  if (!printed) report_in_band(p, kLabelWriteFailure);
}

void refuse_continue(Program& p) {
  Console& con = p.console;
  con.set_cursor(20, 4);
  con.write("Sorry, can't continue ");
  con.write("after editing.  Press Return for menu ");
  con.read_line(p.reply, 1);
  p.action_letter = 'M';
}

enum class Leave { to_menu, to_replace };

void leave_view(Program& p, Leave how) {
  close_data_file(p);
  p.console.clear_screen();
  if (how == Leave::to_replace) entry_form(p, FormMode::replace);
}

void action_loop(Program& p) {
  Console& con = p.console;
  for (;;) {
    con.clear_rows(kBandTop, 24);
    con.set_cursor(kBandTop, 4);
    con.write("You may (E)dit, (R)eplace, (P)rint, (C)ontinue, or (M)enu ");
    con.read_line(p.choice, 2);
    p.action_letter = upper_letter(p.choice[0]);
    switch (p.action_letter) {
      case 'E':
        if (!edit_field(p)) return leave_view(p, Leave::to_menu);
        break;
      case 'P': print_action(p); break;
      case 'C':
        if (!p.name_index.loaded()) {
          refuse_continue(p);
          return leave_view(p, Leave::to_menu);
        }
        continue_search(p);
        if (p.search_hit == -1) return no_match_notice(p);
        show_record(p);
        break;
      case 'R': return leave_view(p, Leave::to_replace);
      case 'M': return leave_view(p, Leave::to_menu);
      default: break;
    }
  }
}

}  // namespace

void show_record(Program& p) {
  Console& con = p.console;
  // The record as the search read it to confirm the match: the one shown
  // is one the file held then.
  std::memcpy(p.view_record, p.record_buffer, kRecordSize);
  con.clear_screen();
  con.set_cursor(2, 6);
  con.print("Data for Record No. %lld", static_cast<long long>(p.current_offset / kRecordSize + 1));
  for (const Field& f : kFields) {
    con.set_cursor(f.view_row, kViewLabelCol);
    con.write(f.view_label);
  }
  for (const Field& f : kFields) {
    con.set_cursor(f.view_row, f.view_value_col);
    con.write_bytes(p.record_buffer + f.offset, static_cast<std::size_t>(f.width));
  }
}

// The change is not written: another program changed the list since this
// view read the record.  The lock has ended; the band says so.
bool refuse_changed(Program& p) {
  close_data_file(p);
  p.console.clear_rows(kBandTop, 24);
  report_changed_meanwhile(p);
  return false;
}

// A write failed, or the lock could not be taken: the lock ends before the
// message waits.
bool refuse_failed(Program& p) {
  close_data_file(p);
  report_write_failure(p);
  return false;
}

bool edit_field(Program& p) {
  Console& con = p.console;
  con.clear_rows(kBandTop, 23);
  close_data_file(p);
  // A file that may not be written ends the program before the field is asked.
  open_data_for_update_or_end(p);
  con.set_cursor(kBandTop, 4);
  con.write("Please indicate the field you wish to edit");
  con.set_cursor(18, 1);
  con.write("(1) Company, (2) Name, (3) Street, (4) City-State-Zip, (5) Phone ");
  con.read_line(p.choice, 1);
  if (p.choice[0] < '1' || p.choice[0] > '5') return true;

  const int k = p.choice[0] - '1';
  const Field& f = kFields[static_cast<std::size_t>(k)];
  con.set_cursor(kEditGuideRow, kEditGuideCol);
  con.write(f.edit_guide);
  con.set_cursor(kEditGuideRow, f.edit_cursor_col);
  con.read_line(p.field_text[k], f.limit);
  // Stale before the write is tried: a failed write may have changed part of the field.
  if (f.in_name_index) p.name_index.mark_stale();

  // The field is written under the lock, and only while the record is the
  // one this view shows.
  close_data_file(p);
  std::uint8_t bytes[kRecordSize];
  format_field(bytes, p.field_text[k], f.width);
  ScreenLockWait wait(con);
  EditResult edit = update_record(p.io, kDataFileName, p.data_file, p.current_offset, p.view_record,
                                  RecordChange{&f, bytes}, wait.waiting());
  if (edit.outcome == EditOutcome::given_up) check_termination();
  if (edit.outcome == EditOutcome::changed) return refuse_changed(p);
  if (edit.outcome != EditOutcome::written) return refuse_failed(p);
  // The stamp is still the one taken with the lock: the index matched the
  // file then, so this write alone decides whether it stays valid.
  const bool index_current = p.name_index.loaded() && p.index_stamp == p.data_file.stamp();
  const std::int64_t end = edit.length_before;

  // The view now knows the record as written: blanks where a short record
  // was filled out, and the new field.
  for (std::int64_t at = std::max<std::int64_t>(end - p.current_offset, 0); at < kRecordSize; ++at)
    p.view_record[at] = ' ';
  std::memcpy(p.view_record + f.offset, bytes, static_cast<std::size_t>(f.width));
  if (p.data_file.refresh_stamp()) {
    p.data_stamp = p.data_file.stamp();
    if (index_current) p.index_stamp = p.data_stamp;
  }
  // The view goes on reading through the file; the lock ends here.
  p.data_file.unlock();
  return true;
}

void view_search_hit(Program& p) {
  if (p.search_hit == -1) return no_match_notice(p);
  show_record(p);
  action_loop(p);
}

}  // namespace maillist
