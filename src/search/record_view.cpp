// The search and the record view.  The view's band below the record (rows
// 16 to 24) holds the action prompt and whatever an action asks; the record
// above it is drawn only when a record is shown anew.
#include "search/record_view.h"

#include "entry/entry_form.h"
#include "labels/labels.h"
#include "program.h"
#include "search/name_index.h"
#include "store/data_open.h"

namespace maillist {
namespace {

constexpr int kBandTop = 16;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The data file has been only read, or its last write was synced (or its
// failure shown): a failed close cannot cost a byte, and the descriptor is
// released anyway.
void close_data_file(Program& p) { p.data_stream.close(); }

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

void print_action(Program& p) {
  if (!open_print_output(p)) {
    report_in_band(p, print_output_failure(p));
    return;
  }
  bool printed = print_label(p);
  if (!p.aux_stream.close()) printed = false;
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
  if (how == Leave::to_replace) entry_form(p);
}

void action_loop(Program& p) {
  Console& con = p.console;
  for (;;) {
    con.clear_rows(kBandTop, 24);
    con.set_cursor(kBandTop, 4);
    con.write("You may (E)dit, (R)eplace, (P)rint, (C)ontinue, or (M)enu ");
    con.read_line(p.choice, 2);
    p.action_letter = upper(p.choice[0]);
    switch (p.action_letter) {
      case 'E':
        if (!edit_field(p)) return leave_view(p, Leave::to_menu);
        break;
      case 'P': print_action(p); break;
      case 'C':
        if (p.index_loaded == 0) {
          refuse_continue(p);
          return leave_view(p, Leave::to_menu);
        }
        continue_search(p);
        if (p.search_hit == -1) return no_match_notice(p);
        show_record(p);
        break;
      case 'R':
        p.choice[0] = '3';
        p.choice[1] = 0;
        return leave_view(p, Leave::to_replace);
      case 'M': return leave_view(p, Leave::to_menu);
      default: break;
    }
  }
}

}  // namespace

void show_record(Program& p) {
  Console& con = p.console;
  p.data_stream.read_at(p.current_offset, p.record_buffer, kRecordSize);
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

bool edit_field(Program& p) {
  Console& con = p.console;
  con.clear_rows(kBandTop, 23);
  close_data_file(p);
  open_data_for_update(p);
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
  if (f.in_name_index) p.index_loaded = 0;

  std::uint8_t bytes[kRecordSize];
  format_field(bytes, p.field_text[k], f.width);
  // The field is on disk before the operator is asked anything else.
  if (!p.data_stream.write_at(p.current_offset + f.offset, bytes, static_cast<std::size_t>(f.width)) ||
      !p.data_stream.sync()) {
    report_write_failure(p);
    return false;
  }
  return true;
}

void search_for_record(Program& p) {
  Console& con = p.console;
  con.clear_screen();
  con.set_cursor(4, 10);
  p.current_offset = 0;
  p.no_data_file = 0;
  open_data_for_reading(p);
  if (p.no_data_file == 1) return;
  if (p.index_loaded != 1) load_name_index(p);
  con.set_cursor(8, 8);
  prompt_search_key(p);
  if (p.search_hit == -1) return no_match_notice(p);
  show_record(p);
  action_loop(p);
}

}  // namespace maillist
