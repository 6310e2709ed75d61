// Text output into the screen model.
#include "console/screen.h"

#include <algorithm>

#include "core/record/cp437.h"

namespace maillist {

void Screen::set_cursor(int row, int col) {
  row_ = std::clamp(row, 1, kRows);
  col_ = std::clamp(col, 1, kCols);
}

void Screen::clear_rows(int top, int bottom) {
  top = std::max(top, 1);
  bottom = std::min(bottom, kRows);
  for (int r = top; r <= bottom; ++r)
    for (int c = 1; c <= kCols; ++c) cells_[index(r, c)] = Cell{' ', kBlankAttr};
}

// Down one row; from row 25 the whole screen scrolls up and row 25 comes in blank.
void Screen::line_feed() {
  if (row_ < kRows) {
    ++row_;
    return;
  }
  std::copy(cells_.begin() + kCols, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kCols, cells_.end(), Cell{' ', kBlankAttr});
}

// One column right; past column 80 to column 1 of the next row.
void Screen::advance() {
  if (++col_ > kCols) {
    col_ = 1;
    line_feed();
  }
}

void Screen::put_char(std::uint8_t b) {
  switch (b) {
    case '\n':  // a line end reaches the screen as CR then LF
      col_ = 1;
      line_feed();
      return;
    case '\r':
      col_ = 1;
      return;
    case '\b':
      if (col_ > 1) --col_;
      return;
    case '\t':
      do {
        cells_[index(row_, col_)].ch = ' ';
        advance();
      } while ((col_ - 1) % 8 != 0);
      return;
    case 0:
      b = ' ';
      break;
    default:
      break;
  }
  cells_[index(row_, col_)].ch = b;
  advance();
}

std::string Screen::bytes(int row, int col, int len) const {
  std::string out;
  for (int c = col; c < col + len && c <= kCols; ++c) out += static_cast<char>(cells_[index(row, c)].ch);
  return out;
}

std::string Screen::line(int row) const {
  int last = kCols;
  while (last >= 1 && cells_[index(row, last)].ch == ' ') --last;
  std::string out;
  for (int c = 1; c <= last; ++c) append_utf8(out, cp437_to_unicode(cells_[index(row, c)].ch));
  return out;
}

std::string Screen::text() const {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    out += line(r);
    out += '\n';
  }
  return out;
}

}  // namespace maillist
