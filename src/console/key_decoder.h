// Turns what the terminal library reports for one key press into the keys
// the program expects, without any I/O: Enter 13, Backspace 8 (whether the
// terminal sends 8 or 127), a cursor, editing or function key as a zero byte
// and its PC key code, a typed character as its code page 437 byte.
#pragma once

#include <cstdint>
#include <vector>

namespace maillist {

struct DecodedKey {
  std::uint8_t bytes[2] = {0, 0};
  int count = 0;         // 0: the press delivers no key
  bool refused = false;  // a character that code page 437 lacks
};

// `is_function_key` is true when `code` is one of the terminal library's
// KEY_ codes; otherwise `code` is a Unicode character.
DecodedKey decode_key(bool is_function_key, unsigned code);

// Gathers the bytes a terminal sends for typed characters into characters.
// A UTF-8 sequence makes one character; a byte that begins no valid
// sequence (a terminal that sends Latin-1, such as é as the one byte 0xE9)
// is a character of its own, the byte's value as its code, and never
// swallows the keys typed after it.
class TypedBytes {
 public:
  // Takes one byte; appends the characters it completes to `chars`.
  void push(std::uint8_t byte, std::vector<char32_t>& chars);
  // The terminal has paused: the bytes of an unfinished sequence are
  // characters of their own.
  void flush(std::vector<char32_t>& chars);
  [[nodiscard]] bool waiting() const { return held_ > 0; }

 private:
  // Whether `byte` may follow the bytes held.
  [[nodiscard]] bool continues(std::uint8_t byte) const;

  std::uint8_t bytes_[4] = {};
  int held_ = 0;  // bytes of the sequence so far
  int size_ = 0;  // bytes the sequence has in all
};

}  // namespace maillist
