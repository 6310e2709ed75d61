// The 25 x 80 text screen as a plain value: one byte and one display
// attribute per cell, and the cursor.  Rows and columns are counted from 1,
// row 1 at the top.  put_char holds every rule of text output: line end,
// carriage return, backspace, tab stops, the zero byte, wrap and scroll.
// Nothing here knows that a terminal exists.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace maillist {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr std::uint8_t kBlankAttr = 0x0F;  // bright white on black

  int row() const { return row_; }
  int col() const { return col_; }

  // Moves the cursor; positions outside the screen are pulled to its edge.
  void set_cursor(int row, int col);

  // Blanks rows top..bottom (inclusive) in attribute 0x0F; the cursor stays.
  void clear_rows(int top, int bottom);

  // Writes one byte at the cursor by the rules of text output.
  void put_char(std::uint8_t b);

  const Cell& cell(int row, int col) const { return cells_[index(row, col)]; }

  // The raw bytes of `len` cells from (row, col) along one row.
  std::string bytes(int row, int col, int len) const;

  // One row as UTF-8 text (code page 437 glyphs), trailing blanks removed.
  std::string line(int row) const;

  // All 25 rows as UTF-8 lines, each ended by "\n".
  std::string text() const;

  bool operator==(const Screen&) const = default;

 private:
  static int index(int row, int col) { return (row - 1) * kCols + (col - 1); }
  void line_feed();
  void advance();

  std::array<Cell, kRows * kCols> cells_{};
  int row_ = 1;
  int col_ = 1;
};

}  // namespace maillist
