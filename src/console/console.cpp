// Console operations and the bounded line input.
#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "console/ending.h"
#include "console/signals.h"

namespace maillist {

void Console::clear_screen() {
  screen_.clear_rows(1, 24);
  screen_.set_cursor(1, 1);
}

void Console::write(std::string_view text) {
  for (char c : text) screen_.put_char(static_cast<std::uint8_t>(c));
}

void Console::write_bytes(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) screen_.put_char(bytes[i]);
}

void Console::print(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    write(std::string_view(small, static_cast<std::size_t>(n)));
  } else {
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    write(std::string_view(big.data(), static_cast<std::size_t>(n)));
  }
  va_end(again);
}

std::uint8_t Console::read_key() {
  // Keys already read ahead (from a pipe) must not outrun a signal that
  // came during the work before them.
  check_termination();
  auto key = keyboard_.next_key(screen_);
  if (!key) throw InputEnded{};
  return *key;
}

void Console::read_line(char* buffer, int limit) {
  int count = 0;
  for (;;) {
    std::uint8_t key = read_key();
    if (key == 8) {
      // With nothing held, a Backspace is ignored: nothing is stored, echoed or erased.
      if (count == 0) continue;
      buffer[count] = static_cast<char>(key);
      put(8);
      put(' ');
      put(8);
      --count;
    } else {
      buffer[count] = static_cast<char>(key);
      put(key);
      ++count;
    }
    if (key == 13 || count > limit) break;
  }
  put('\n');
  buffer[count - 1] = 0;
}

}  // namespace maillist
