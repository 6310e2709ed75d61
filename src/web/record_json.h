// Records as the API's JSON, and the texts a request sends in.  A record
// goes out as {"index", "company", "name", "street", "city_state_zip",
// "phone"}: its field bytes decoded as the export decodes them (code page
// 437 through the screen's glyphs), trailing blanks dropped.  A text comes
// in as UTF-8 and becomes code page 437 as the menu's keyboard makes a
// typed character its byte; a character the code page lacks, a control
// character, or more characters than the form's line input takes is
// refused with a message that names the field.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/interchange/text_encoding.h"
#include "core/record/record.h"

namespace maillist::web {

// One record, numbered `index` from 1.
[[nodiscard]] nlohmann::ordered_json record_json(const std::uint8_t* record, std::size_t index, const Cp437Decoder& decoder);

// A text sent in, as its code page 437 bytes; nullopt with `error` set
// when it cannot be (`what` names it in the message).
[[nodiscard]] std::optional<std::string> cp437_text(std::string_view utf8, std::string_view what, std::string& error);

// A count from a query parameter: decimal digits alone, nothing else.
[[nodiscard]] std::optional<std::size_t> parse_count(std::string_view text);

// The fields a request body sets.
struct FieldEdit {
  std::uint8_t record[kRecordSize] = {};  // the fields given, formatted at their offsets; the rest blank
  unsigned fields = 0;                     // bit i: kFields[i] was given
  std::string error;                       // empty when the body is good
};

// Reads a JSON object of field texts ("index" is allowed and ignored).
// Every field is checked against the form's limit for it.
[[nodiscard]] FieldEdit parse_record_body(std::string_view body);

// A record's version: its 128 bytes in hex, in quotes (a strong ETag), so
// that any change of a byte changes it.
[[nodiscard]] std::string etag_of(const std::uint8_t* record);
// The bytes an If-Match names; false when it names no version of ours.
[[nodiscard]] bool bytes_of_etag(std::string_view tag, std::uint8_t* record);

}  // namespace maillist::web
