// The 128-byte record and its five fields, in one table that the entry form,
// the record view, the field edit, the labels, the name index, the sort
// keys and the tests all read.  Every byte count that follows from the
// layout is derived from this table here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace maillist {

inline constexpr int kRecordSize = 128;
inline constexpr const char* kDataFileName = "MAILDAT";

struct Field {
  std::string_view name;
  int offset;  // first byte in the record
  int width;   // bytes in the record
  int limit;   // characters the line input accepts
  const char* format;
  // The record view: label at (view_row, 8), value at (view_row, view_value_col).
  const char* view_label;
  int view_row;
  int view_value_col;
  // The entry form: prompt at (form_row, 6), typing from (form_row, form_cursor_col).
  const char* form_prompt;
  int form_row;
  int form_cursor_col;
  // Field edit: guide at row 20, column 4, typing from (20, edit_cursor_col).
  const char* edit_guide;
  int edit_cursor_col;
  bool in_name_index;  // an edit of it makes the name index stale
};

inline constexpr std::array<Field, 5> kFields = {{
    {"company", 0, 25, 24, "%-25s", "Company: ", 4, 18, "Enter Company (if applicable) ________________._______|", 6,
     36, "Company: ________________._______|", 13, true},
    {"name", 25, 25, 24, "%-25s", "Name: ", 6, 15, "Enter Name ________________________|", 8, 17,
     "Name: ________________________|", 10, true},
    {"street", 50, 35, 34, "%-35s", "Street: ", 8, 17, "Enter Street __________________________________|", 10, 19,
     "Street: __________________________________|", 12, false},
    {"city_state_zip", 85, 33, 32, "%-33s", "City, State, Zip: ", 10, 27,
     "Enter City, State, Zip ________________________________|", 12, 29,
     "City, State, Zip: ________________________________|", 22, false},
    {"phone", 118, 10, 10, "%-10s", "Phone: ", 12, 16, "Enter Phone __________|", 14, 18, "Phone: __________|", 11,
     false},
}};

// The fields by their place in kFields.
enum class FieldId { company = 0, name = 1, street = 2, city_state_zip = 3, phone = 4 };

constexpr const Field& field(FieldId id) { return kFields[static_cast<std::size_t>(id)]; }
// The field at place i of kFields.
constexpr FieldId field_id(std::size_t i) { return static_cast<FieldId>(i); }
// One past the last byte of the field.
constexpr int field_end(FieldId id) { return field(id).offset + field(id).width; }

// The fields lie back to back and fill the record exactly.
static_assert(kFields[0].offset == 0);
static_assert(field_end(FieldId::company) == field(FieldId::name).offset);
static_assert(field_end(FieldId::name) == field(FieldId::street).offset);
static_assert(field_end(FieldId::street) == field(FieldId::city_state_zip).offset);
static_assert(field_end(FieldId::city_state_zip) == field(FieldId::phone).offset);
static_assert(field_end(FieldId::phone) == kRecordSize);
static_assert(field(FieldId::company).width == 25 && field(FieldId::name).width == 25 &&
              field(FieldId::street).width == 35 && field(FieldId::city_state_zip).width == 33 &&
              field(FieldId::phone).width == 10);

// Company and Name: the bytes the name index holds and the review list reads.
inline constexpr int kNameBytes = field_end(FieldId::name);
static_assert(kNameBytes == 50);

inline constexpr int kViewLabelCol = 8;
inline constexpr int kFormPromptCol = 6;
inline constexpr int kEditGuideRow = 20;
inline constexpr int kEditGuideCol = 4;

// The longest input buffer any field needs (its limit and a terminator).
inline constexpr int kFieldBufferSize = 36;
static_assert(field(FieldId::street).limit < kFieldBufferSize, "the longest line input fits with its terminator");

// Bytes that show as nothing: the blank, the zero byte, and 0xFF (what a
// short last record reads as past its end).
constexpr bool is_blank_byte(std::uint8_t b) { return b == ' ' || b == 0 || b == 0xFF; }

// Whether all five fields of a record are blank: it has nothing to label,
// letter or export.  Bytes missing from a short record count as blank.
bool record_is_blank(std::span<const std::uint8_t> record);

// Writes `text` (up to its first zero byte) left-justified into `width`
// bytes at `dest`, filled with blanks, as the field's "%-Ns" format does.
void format_field(std::uint8_t* dest, const char* text, int width);

// The record that the five texts make, in field order.
std::array<std::uint8_t, kRecordSize> format_record(const char* const texts[5]);

}  // namespace maillist
