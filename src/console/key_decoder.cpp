// Key decoding for the terminal backend.
#include "console/key_decoder.h"

#include <curses.h>

#include <algorithm>

#include "core/record/cp437.h"

namespace maillist {
namespace {

// Turns terminal input into program keys in two separate steps. TypedBytes gathers raw bytes into
// characters, holding an unfinished UTF-8 sequence between calls until push completes or breaks
// it, or flush gives it up. decode_key keeps no state and maps one character or curses key code to
// at most two key bytes.
DecodedKey one(std::uint8_t b) {
  DecodedKey k;
  k.bytes[0] = b;
  k.count = 1;
  return k;
}

DecodedKey extended(std::uint8_t code) {
  DecodedKey k;
  k.bytes[1] = code;
  k.count = 2;
  return k;
}

}  // namespace

DecodedKey decode_key(bool is_function_key, unsigned code) {
  if (is_function_key) {
    // F1 to F10 run on from 59, so F10 gives 59 + 9 = 68; F11 and F12 lie outside that run.
    if (code >= static_cast<unsigned>(KEY_F(1)) && code <= static_cast<unsigned>(KEY_F(10)))
      return extended(static_cast<std::uint8_t>(59 + (code - KEY_F(1))));
    if (code == static_cast<unsigned>(KEY_F(11))) return extended(133);
    if (code == static_cast<unsigned>(KEY_F(12))) return extended(134);
    switch (code) {
      case KEY_UP: return extended(72);
      case KEY_DOWN: return extended(80);
      case KEY_LEFT: return extended(75);
      case KEY_RIGHT: return extended(77);
      case KEY_HOME: return extended(71);
      case KEY_END: return extended(79);
      case KEY_PPAGE: return extended(73);
      case KEY_NPAGE: return extended(81);
      case KEY_IC: return extended(82);
      case KEY_DC: return extended(83);
      case KEY_BACKSPACE: return one(8);
      case KEY_ENTER: return one(13);
      default: return DecodedKey{};
    }
  }
  if (code == 127 || code == 8) return one(8);
  if (code == '\n') return one('\n');  // Ctrl-J types a line feed; Enter sends 13
  auto byte = unicode_to_cp437(static_cast<char32_t>(code));
  if (!byte) {
    // The count stays 0, as for an unmapped function key; only the flag tells the two apart.
    DecodedKey k;
    k.refused = true;
    return k;
  }
  return one(*byte);
}

bool TypedBytes::continues(std::uint8_t byte) const {
  if (held_ == 1) {
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    switch (bytes_[0]) {
      case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
      case 0xED: return byte >= 0x80 && byte <= 0x9F;
      case 0xF0: return byte >= 0x90 && byte <= 0xBF;
      case 0xF4: return byte >= 0x80 && byte <= 0x8F;
      default: break;
    }
  }
  return byte >= 0x80 && byte <= 0xBF;
}

// E2 82 followed by 'a' gives three characters: E2 is released, 82 can begin nothing and stands
// alone, then 'a' is taken. A fourth byte completes a sequence at once, so at most three are held
// on entry.
void TypedBytes::push(std::uint8_t byte, std::vector<char32_t>& chars) {
  if (held_ > 0 && !continues(byte)) {
    // The sequence breaks off: its first byte is a character alone, and the
    // bytes after it are read again.
    std::uint8_t rest[4];
    const int n = held_ - 1;
    std::copy(bytes_ + 1, bytes_ + held_, rest);
    chars.push_back(bytes_[0]);
    held_ = 0;
    for (int i = 0; i < n; ++i) push(rest[i], chars);
    push(byte, chars);
    return;
  }
  if (held_ == 0) {
    size_ = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3 : byte >= 0xF0 && byte <= 0xF4 ? 4 : 1;
    if (size_ == 1) {
      chars.push_back(byte);
      return;
    }
  }
  bytes_[held_++] = byte;
  if (held_ < size_) return;
  // The mask strips the length bits of the first byte: for C3 A9 it is 0x1F, leaving 3, and 3 << 6
  // | 0x29 makes 0xE9.
  char32_t c = bytes_[0] & (0x7F >> size_);
  for (int i = 1; i < size_; ++i) c = (c << 6) | (bytes_[i] & 0x3F);
  chars.push_back(c);
  held_ = 0;
}

// A lone E9 looks like the start of three bytes, so without this it would stay held until another
// key came.
void TypedBytes::flush(std::vector<char32_t>& chars) {
  for (int i = 0; i < held_; ++i) chars.push_back(bytes_[i]);
  held_ = 0;
}

}  // namespace maillist
