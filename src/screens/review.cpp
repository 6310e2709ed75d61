// The name review list of menu choice "2": every record of the data file in
// file order, three to a screen row, each shown by its company or, when the
// company does not begin with a visible character, by its name.  The list
// is not paged; past row 25 the screen scrolls.  Nothing is changed: not
// the file, not the name index.
#include "screens/review.h"

#include <cstdint>

#include "screens/program.h"
#include "screens/data_access.h"
#include "screens/messages.h"

namespace maillist {
namespace {

constexpr int kEntryWidth = field(FieldId::company).width;
// Company and name: all an entry is taken from.
constexpr std::size_t kBytesRead = kNameBytes;
// Where the entry begins when the company does not show: one byte before the name.
constexpr int kNameEntryStart = field(FieldId::name).offset - 1;
static_assert(kNameEntryStart + kEntryWidth < kNameBytes);

// Bytes 0-24, the company, when it begins with a visible character (33 to
// 127); otherwise bytes 24-48, the company's last byte and then the name.
const std::uint8_t* entry_of(const std::uint8_t* record) {
  return static_cast<std::int8_t>(record[0]) > 32 ? record : record + kNameEntryStart;
}

}  // namespace

void review_record_names(Program& p) {
  Console& con = p.console;
  con.clear_screen();
  con.set_cursor(4, 1);
  std::int16_t column = 1;
  const bool opened = open_data_or_tell(p);
  p.current_offset = 0;
  if (!opened) return;

  DataFile& file = p.data_file;
  while (file.length() > p.current_offset) {
    (void)file.read_at(p.current_offset, p.record_buffer, kBytesRead);
    con.write_bytes(entry_of(p.record_buffer), kEntryWidth);
    column = static_cast<std::int16_t>(column + kEntryWidth);
    if (column > 75) {
      con.write("\n");
      column = 1;
    }
    p.current_offset += kRecordSize;
    if (column > 24 && file.length() > p.current_offset) con.write("| ");
  }
  con.write("\n\tEnd of Records\n");
  con.write("\n\n\tPress RETURN to return to menu ");
  con.read_line(p.reply, 1);

  con.clear_screen();
  // Nothing was written through this descriptor, so a failed close loses nothing.
  (void)file.close();
  p.current_offset = 0;
}

}  // namespace maillist
