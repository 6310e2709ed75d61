// Address labels as bytes, and their output.  A label is six CR LF lines
// (a blank line, Company, Name, Street, the first 32 bytes of
// City-State-Zip, a blank line); on the printer it is framed by the
// emphasized-print codes ESC E and ESC F.  Every line feed leaves as CR LF,
// a line feed inside a field included, and every other byte goes out as
// stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/store/replace_file.h"
#include "core/record/record.h"

namespace maillist {

// Where labels go: the printer "prn" (appended to, created when missing) or
// the file "MAILDAT.LST" (emptied first).
enum class LabelDestination { printer, file };

inline constexpr const char* kPrinterName = "prn";
inline constexpr const char* kLabelFileName = "MAILDAT.LST";

// Bytes of the record that a label shows: Company, Name, Street and
// City-State-Zip without its last byte.  The Phone is never printed.
inline constexpr std::size_t kLabelSourceBytes = field_end(FieldId::city_state_zip) - 1;
static_assert(kLabelSourceBytes == 117);

// Every source byte may be a line feed and so take two bytes; six line ends
// and the two control codes come on top.
using LabelBytes = std::array<std::uint8_t, 2 * kLabelSourceBytes + 2 * 6 + 4>;

// The label of `record` (at least kLabelSourceBytes bytes) into `out`;
// returns the number of bytes.
[[nodiscard]] std::size_t format_label(const std::uint8_t* record, LabelDestination to, LabelBytes& out);

// The label output of one print: the printer, written as it is, or a new
// "MAILDAT.LST" that takes the old one's place once every label is in it
// (see replace_file.h), so that an interrupted run leaves the old file whole.
class LabelOutput {
 public:
  explicit LabelOutput(Io& io) : io_(io), file_(io) {}
  LabelOutput(const LabelOutput&) = delete;
  LabelOutput& operator=(const LabelOutput&) = delete;

  // Opens the destination.  False when it cannot be opened, or when it is
  // the data file open in `data` itself (a link made by mistake: writing
  // labels to it would cost records); nothing is open then.
  [[nodiscard]] bool open(LabelDestination to, const DataFile& data);
  // False once a write has failed.
  [[nodiscard]] bool write(const std::uint8_t* bytes, std::size_t n);
  // Sends what is held to the printer at once.
  [[nodiscard]] bool flush();
  // Ends the output.  For the file, a `complete` run takes the old file's
  // place; an incomplete one, or one whose sync or rename fails, is removed
  // and "MAILDAT.LST" stays as it was.  False when the labels did not all
  // arrive.
  [[nodiscard]] bool finish(bool complete);
  // Ends the output unfinished, whatever it is.
  void close();
  [[nodiscard]] bool is_open() const { return printer_.is_open() || file_.is_open(); }

 private:
  bool open_printer(const DataFile& data);
  bool open_file(const DataFile& data);

  Io& io_;
  OutStream printer_;
  ReplaceFile file_;
};

}  // namespace maillist
