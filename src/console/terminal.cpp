// ncursesw backend.  The screen model is drawn whole before every key is
// read; a terminal smaller than 80 x 25 shows a request to enlarge it and
// holds the keys until it is large enough.
#include "console/terminal.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <term.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <string_view>
#include <vector>

#include "core/record/cp437.h"
#include "console/ending.h"
#include "console/key_decoder.h"
#include "console/screen.h"
#include "console/signals.h"

namespace maillist {
namespace {

bool terminal_gone() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool too_small() { return LINES < Screen::kRows || COLS < Screen::kCols; }

void show_too_small() {
  erase();
  int row = 0;
  for (std::string_view text : {"maillist needs a terminal of at least 80 columns and 25 rows.",
                                "Please enlarge this window; the program goes on when it is large enough."})
    for (const std::string& line : wrap_words(text, COLS))
      if (row < LINES) mvaddstr(row++, 0, line.c_str());
  refresh();
}

}  // namespace

std::vector<std::string> wrap_words(std::string_view text, int width) {
  std::vector<std::string> wrapped;
  const std::size_t room = width > 0 ? static_cast<std::size_t>(width) : 1;
  std::string line;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.size() + 1 + word.size() > room) {
      wrapped.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    // Only a word longer than the whole width is cut.
    while (line.size() > room) {
      wrapped.push_back(line.substr(0, room));
      line.erase(0, room);
    }
  }
  if (!line.empty()) wrapped.push_back(line);
  return wrapped;
}

std::optional<std::string> terminal_refusal() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0')
    return "maillist: TERM is not set; set it to the terminal's type, such as TERM=xterm";
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK)
    return "maillist: the terminal type \"" + std::string(term) +
           "\" (TERM) is not known here;\nset TERM to the terminal's type, such as TERM=xterm";
  // A terminal that cannot place the cursor (an editor's shell buffer) would show nothing at all.
  const char* cup = tigetstr(const_cast<char*>("cup"));
  const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (addressable) return std::nullopt;
  return "maillist: the terminal (TERM=" + std::string(term) +
         ") cannot place the cursor, so the screen cannot\nbe shown; run maillist in a terminal window, or pipe the "
         "keys in";
}

TerminalSession::TerminalSession() {
  initscr();
  active_ = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  wtimeout(stdscr, 100);
  if (has_colors()) {
    start_color();
    init_pair(1, COLOR_WHITE, COLOR_BLACK);
    colour_ = true;
  }
}

TerminalSession::~TerminalSession() { end(); }

void TerminalSession::end() {
  if (!active_) return;
  endwin();
  active_ = false;
}

void TerminalSession::render(const Screen& screen) {
  if (!active_) return;
  if (too_small()) {
    show_too_small();
    return;
  }
  attr_t attrs = A_BOLD;
  short pair = colour_ ? 1 : 0;
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      wchar_t glyph[2] = {static_cast<wchar_t>(cp437_to_unicode(screen.cell(r, c).ch)), 0};
      cchar_t cell;
      setcchar(&cell, glyph, attrs, pair, nullptr);
      mvadd_wch(r - 1, c - 1, &cell);  // the bottom-right cell cannot advance; that is expected
    }
  }
  move(screen.row() - 1, screen.col() - 1);
  refresh();
}

void TerminalKeyboard::present(const Screen& screen) { session_.render(screen); }

bool TerminalKeyboard::queue_keys(int event) {
  std::vector<char32_t> chars;
  const bool function_key = event >= KEY_MIN;
  // A pause, or a key that is no byte, ends a sequence of typed bytes.
  if (event == ERR || function_key) typed_.flush(chars);
  else typed_.push(static_cast<std::uint8_t>(event), chars);
  std::vector<DecodedKey> decoded;
  for (char32_t c : chars) decoded.push_back(decode_key(false, static_cast<unsigned>(c)));
  if (function_key) decoded.push_back(decode_key(true, static_cast<unsigned>(event)));
  for (const DecodedKey& key : decoded) {
    if (key.refused) beep();
    keys_.insert(keys_.end(), key.bytes, key.bytes + key.count);
  }
  return !keys_.empty();
}

std::optional<std::uint8_t> TerminalKeyboard::next_key(const Screen& screen) {
  if (keys_.empty()) {
    session_.render(screen);
    for (;;) {
      check_termination();
      // Bytes, not characters: a byte that begins no UTF-8 character is a
      // key of its own (TypedBytes), which the library's own decoding of
      // characters would not allow.
      const int event = wgetch(stdscr);
      if (event == ERR) {
        // The read timed out: look for signals again.  A terminal that has gone
        // away without a SIGHUP would otherwise spin here for ever.
        if (terminal_gone()) throw Terminated{SIGHUP};
        if (typed_.waiting() && queue_keys(ERR)) break;
        continue;
      }
      if (event == KEY_RESIZE) {
        session_.render(screen);
        continue;
      }
      if (too_small()) continue;  // keys wait until the whole screen can be seen
      if (queue_keys(event)) break;
    }
  }
  const std::uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace maillist
