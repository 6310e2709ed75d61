// Records to JSON and field texts from it.
#include "web/record_json.h"

#include <charconv>
#include <cstring>

#include "core/interchange/interchange.h"

namespace maillist::web {

// The ordered JSON type keeps insertion order, so "index" comes first and the fields follow in the
// order of kFields.
nlohmann::ordered_json record_json(const std::uint8_t* record, std::size_t index, const Cp437Decoder& decoder) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["index"] = index;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    std::string text;
    decoder.append(text, field_bytes(record, i));
    out[std::string(kFields[i].name)] = std::move(text);
  }
  return out;
}

// Length is not checked here, and an empty text is accepted; parse_record_body applies each
// field's limit itself.
std::optional<std::string> cp437_text(std::string_view utf8, std::string_view what, std::string& error) {
  std::string bytes;
  const Cp437Result r = utf8_to_cp437(utf8, bytes);
  if (r.outcome == Cp437Result::Outcome::invalid_utf8) {
    error = std::string(what) + " is not valid UTF-8";
    return std::nullopt;
  }
  if (r.outcome == Cp437Result::Outcome::not_in_cp437) {
    error = std::string(what) + ": " + describe_char(r.ch) + " is not in code page 437";
    return std::nullopt;
  }
  // Control characters are keys to the line input, never a field's text.
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and be refused as a control
    // character; é, 0x82 in code page 437, is one.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      error = std::string(what) + " holds a control character";
      return std::nullopt;
    }
  }
  return bytes;
}

// For an unsigned number from_chars takes no sign and skips no blanks. "12a" stops before its end,
// and a number too large sets ec, so both give nullopt.
std::optional<std::size_t> parse_count(std::string_view text) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// On an error the fields read so far remain in the result, so callers must test error before they
// use the record.
FieldEdit parse_record_body(std::string_view body) {
  FieldEdit edit;
  // A field not given is blank, as the form writes an empty line.
  std::memset(edit.record, ' ', kRecordSize);
  // With exceptions turned off, a syntax error comes back as a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    edit.error = "the body is not JSON";
    return edit;
  }
  if (!doc.is_object()) {
    edit.error = "the body is not a JSON object";
    return edit;
  }
  for (const auto& [key, value] : doc.items()) {
    if (key == "index") continue;
    std::size_t i = 0;
    while (i < kFields.size() && kFields[i].name != key) ++i;
    if (i == kFields.size()) {
      edit.error = "there is no field \"" + key + "\"";
      return edit;
    }
    const Field& f = kFields[i];
    if (!value.is_string()) {
      edit.error = std::string(f.name) + " is not a text";
      return edit;
    }
    std::optional<std::string> bytes = cp437_text(value.get_ref<const std::string&>(), f.name, edit.error);
    if (!bytes) return edit;
    // Code page 437 has one byte per character, so the size in bytes is the count of characters.
    if (bytes->size() > static_cast<std::size_t>(f.limit)) {
      edit.error = std::string(f.name) + " is longer than " + std::to_string(f.limit) + " characters";
      return edit;
    }
    // The text passes as a C string; cp437_text has refused NUL among the control characters, so
    // it cannot be cut short.
    format_field(edit.record + f.offset, bytes->c_str(), f.width);
    // Fields 0 and 2 given make 1 + 4 = 5.
    edit.fields |= 1u << i;
  }
  return edit;
}

std::string etag_of(const std::uint8_t* record) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (int i = 0; i < kRecordSize; ++i) {
    tag += kHex[record[i] >> 4];
    tag += kHex[record[i] & 15];
  }
  return tag + "\"";
}

bool bytes_of_etag(std::string_view tag, std::uint8_t* record) {
  while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
  while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
  // For 128 bytes that is 258 characters, quotes included. A weak tag, which begins with W/, fails
  // here.
  if (tag.size() != 2 * kRecordSize + 2 || tag.front() != '"' || tag.back() != '"') return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (int i = 0; i < kRecordSize; ++i) {
    // The 1 skips the opening quote. "4a" gives 4 and 10, joined as 0x4A. On a bad digit the bytes
    // already written stay in record.
    const int hi = nibble(tag[1 + 2 * i]), lo = nibble(tag[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    record[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace maillist::web
