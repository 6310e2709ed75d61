// ncursesw backend.  The screen model is drawn whole before every key is
// read; a terminal smaller than 80 x 25 shows a request to enlarge it and
// holds the keys until it is large enough.
#include "console/terminal.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cwchar>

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
  mvaddstr(0, 0, "maillist needs a terminal of at least 80 columns and 25 rows.");
  mvaddstr(1, 0, "Please enlarge this window; the program goes on when it is large enough.");
  refresh();
}

}  // namespace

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

std::optional<std::uint8_t> TerminalKeyboard::next_key(const Screen& screen) {
  if (pending_) {
    std::uint8_t k = *pending_;
    pending_.reset();
    return k;
  }
  session_.render(screen);
  for (;;) {
    check_termination();
    wint_t ch = 0;
    int status = get_wch(&ch);
    if (status == ERR) {
      // The read timed out: look for signals again.  A terminal that has gone
      // away without a SIGHUP would otherwise spin here for ever.
      if (terminal_gone()) throw Terminated{SIGHUP};
      continue;
    }
    if (status == KEY_CODE_YES && ch == KEY_RESIZE) {
      session_.render(screen);
      continue;
    }
    if (too_small()) continue;  // keys wait until the whole screen can be seen
    DecodedKey key = decode_key(status == KEY_CODE_YES, static_cast<unsigned>(ch));
    if (key.refused) beep();
    if (key.count == 0) continue;
    if (key.count == 2) pending_ = key.bytes[1];
    return key.bytes[0];
  }
}

}  // namespace maillist
