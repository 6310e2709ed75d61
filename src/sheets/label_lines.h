// The lines of one record's label on a sheet: Company, Name, Street and
// City-State-Zip, decoded from code page 437 to UTF-8, trailing blanks
// removed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace maillist::sheets {

enum class LineKind { company, name, street, city };

// "company", "name", "street", "city": the word a report names the line by.
std::string_view line_word(LineKind kind);

struct LabelLine {
  LineKind kind;
  std::string text;  // UTF-8
};

// The label of a 128-byte record.  Empty lines are left out unless
// `keep_blank_lines`, so a record without a company starts with its name.
std::vector<LabelLine> label_lines(std::span<const std::uint8_t> record, bool keep_blank_lines);

}  // namespace maillist::sheets
