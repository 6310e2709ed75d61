// What the label and record-view tests share: the bytes a label must have,
// built from the record independently of the program (six lines ended by
// CR LF, a line feed inside a field too, the printer's ESC E / ESC F around
// them), and the number of a call in the I/O seam's log, for a fault aimed
// at it.
#pragma once

#include <string>
#include <vector>

namespace maillist::test {

inline std::string expected_label(std::string record, bool printer) {
  record.resize(117, '\xff');  // bytes past the end of the file read as 0xFF
  std::string lines = "\n" + record.substr(0, 25) + "\n" + record.substr(25, 25) + "\n" + record.substr(50, 35) + "\n" +
                      record.substr(85, 32) + "\n\n";
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return printer ? "\x1b" "E" + out + "\x1b" "F" : out;
}

// The number (counted from 1) of the nth call named `what` in `log`, or
// whose name goes on past it (a fresh file's name ends in a part of its
// own); -1 when there is none.
inline long call_in_log(const std::vector<std::string>& log, const std::string& what, int nth = 1) {
  int seen = 0;
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].rfind(what, 0) == 0 && ++seen == nth) return static_cast<long>(i + 1);
  return -1;
}

}  // namespace maillist::test
