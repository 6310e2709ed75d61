// Field access shared by the interchange formats.
#include "core/interchange/interchange.h"

#include <algorithm>
#include <cstring>

namespace maillist {

// The view points into `record` itself, so it lives no longer than those bytes; `i` must be below
// kFieldCount. A field of nothing but padding gives an empty view.
std::string_view field_bytes(const std::uint8_t* record, std::size_t i) {
  const auto* p = reinterpret_cast<const char*>(record) + kFields[i].offset;
  // The mask 0xDF clears bit 0x20 of each byte, so eight bytes test as zero only when each is 0x20
  // or 0x00; the byte loop then trims what is left.
  std::size_t n = static_cast<std::size_t>(kFields[i].width);
  // Padding eight bytes at a time: each byte a blank (0x20) or a NUL.
  for (std::uint64_t w; n >= 8 && (std::memcpy(&w, p + n - 8, 8), (w & 0xDFDFDFDFDFDFDFDFull) == 0);) n -= 8;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return {p, n};
}

std::size_t character_count(std::string_view s, bool utf8) {
  if (!utf8) return s.size();
  // Continuation bytes (10xxxxxx) are passed over: C3 A9 counts as one character.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Unless `at` is 0 it must be below s.size(), since s[at] is read first. In 61 C3 A9, a cut at 2
// moves back to 1.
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
  // A lone line is returned with no length check, so callers can get more than the Street limit.
  if (line1.empty()) return std::string(line2);
  if (line2.empty()) return std::string(line1);
  if (std::optional<std::string> street = street_with_line(line1, line2, true)) return *std::move(street);
  dropped = true;
  return std::string(line1);
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

namespace {

// Calls each(line) for the lines of a text, trimmed, the empty ones left out.
template <class Each>
void each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    // With no line end left, end + 1 would wrap to 0 and the loop would never finish. CR LF yields
    // an empty line between its two bytes, dropped below.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) each(line);
  }
}

}  // namespace

std::string join_lines(std::string_view text) {
  std::string out;
  each_line(text, [&](std::string_view line) { out += (out.empty() ? "" : ", ") + std::string(line); });
  return out;
}

std::string join_street_text(std::string_view text, bool utf8, std::string& left_out) {
  const auto limit = static_cast<std::size_t>(field(FieldId::street).limit);
  std::string out;
  left_out.clear();
  each_line(text, [&](std::string_view line) {
    // The first line is taken whatever its length. Once one line is left out, all later ones
    // follow, even short ones, which keeps their order.
    if (out.empty() && left_out.empty()) out = line;
    else if (left_out.empty() && character_count(out, utf8) + 2 + character_count(line, utf8) <= limit)
      out += ", " + std::string(line);
    else left_out += (left_out.empty() ? "" : ", ") + std::string(line);
  });
  return out;
}

}  // namespace maillist
