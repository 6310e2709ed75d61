// The four console operations every screen is built from (set_cursor,
// clear_screen, clear_rows, read_line) and text output at the cursor.  All
// output goes into the screen model; keys come from a Keyboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/keyboard.h"
#include "console/screen.h"

namespace maillist {

class Console {
 public:
  Console(Screen& screen, Keyboard& keyboard) : screen_(screen), keyboard_(keyboard) {}

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

  void set_cursor(int row, int col) { screen_.set_cursor(row, col); }
  // Rows 1 to 24 blanked in attribute 0x0F, cursor to row 1, column 1; row 25 keeps what it shows.
  void clear_screen();
  void clear_rows(int top, int bottom) { screen_.clear_rows(top, bottom); }

  void put(std::uint8_t b) { screen_.put_char(b); }
  void write(std::string_view text);
  void write_bytes(const std::uint8_t* bytes, std::size_t n);
  // Formatted output at the cursor ("%-25s", "%d", "%s", ...).
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Reads keys with echo until Enter or until `limit` is passed; `buffer`
  // holds at least limit + 1 bytes and gets the text, zero-terminated.
  void read_line(char* buffer, int limit);

  // Puts the screen before the operator now: called before long work, so
  // that what the screen says while it runs is seen.
  void present() { keyboard_.present(screen_); }

  // One key from the keyboard; throws InputEnded when the keys have run out.
  std::uint8_t read_key();

 private:
  Screen& screen_;
  Keyboard& keyboard_;
};

}  // namespace maillist
