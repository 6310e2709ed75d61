// Field access shared by the interchange formats.
#include "core/interchange/interchange.h"

#include <algorithm>
#include <cstring>

namespace maillist {

std::string_view field_bytes(const std::uint8_t* record, std::size_t i) {
  const auto* p = reinterpret_cast<const char*>(record) + kFields[i].offset;
  std::size_t n = static_cast<std::size_t>(kFields[i].width);
  // Padding eight bytes at a time: each byte a blank (0x20) or a NUL.
  for (std::uint64_t w; n >= 8 && (std::memcpy(&w, p + n - 8, 8), (w & 0xDFDFDFDFDFDFDFDFull) == 0);) n -= 8;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return {p, n};
}

std::size_t character_count(std::string_view s, bool utf8) {
  if (!utf8) return s.size();
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t utf8_cut(std::string_view s, std::size_t at) {
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string join_words(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += ' ';
    s.append(p);
  }
  return s;
}

std::optional<std::string> street_with_line(std::string_view street, std::string_view line, bool utf8) {
  const std::size_t blank = street.empty() ? 0 : 1;
  const auto limit = static_cast<std::size_t>(field(FieldId::street).limit);
  if (character_count(street, utf8) + blank + character_count(line, utf8) > limit) return std::nullopt;
  return join_words({street, line});
}

std::string join_street_lines(std::string_view line1, std::string_view line2, bool& dropped) {
  dropped = false;
  if (line1.empty()) return std::string(line2);
  if (line2.empty()) return std::string(line1);
  if (std::optional<std::string> street = street_with_line(line1, line2, true)) return *std::move(street);
  dropped = true;
  return std::string(line1);
}

}  // namespace maillist
