// Turns what the terminal library reports for one key press into the keys
// the program expects, without any I/O: Enter 13, Backspace 8 (whether the
// terminal sends 8 or 127), a cursor, editing or function key as a zero byte
// and its PC key code, a typed character as its code page 437 byte.
#pragma once

#include <cstdint>

namespace maillist {

struct DecodedKey {
  std::uint8_t bytes[2] = {0, 0};
  int count = 0;         // 0: the press delivers no key
  bool refused = false;  // a character that code page 437 lacks
};

// `is_function_key` is true when `code` is one of the terminal library's
// KEY_ codes; otherwise `code` is a Unicode character.
DecodedKey decode_key(bool is_function_key, unsigned code);

}  // namespace maillist
