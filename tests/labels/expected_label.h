// The bytes a label must have, built from the record independently of the
// program: six lines ended by CR LF (a line feed inside a field too), the
// printer's ESC E / ESC F around them.
#pragma once

#include <string>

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

}  // namespace maillist::test
