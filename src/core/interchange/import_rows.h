// From the rows of another program's file to new records.  The header names
// the columns (with the usual synonyms, Google Contacts' two formats and
// Outlook's Business and Home addresses); each row's texts become code page
// 437, must fit their fields (a phone too long is kept as its digits when
// they fit), and a row equal to a record already there or to an earlier row
// is skipped.  Every row that cannot be stored is named by the file line it
// starts on, with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/interchange/column_mapping.h"
#include "core/interchange/csv.h"
#include "core/interchange/import_batch.h"
#include "core/interchange/interchange.h"
#include "core/interchange/text_encoding.h"

namespace maillist {

enum class InputEncoding { automatic, utf8, cp1252, latin1, cp437 };

// "auto", or an encoding's name as parse_encoding takes it.
std::optional<InputEncoding> parse_input_encoding(std::string_view name);

struct CsvImportOptions {
  char delimiter = 0;  // 0: guessed from the first line that holds data
  bool header = true;
  InputEncoding encoding = InputEncoding::automatic;
  std::vector<ColumnChoice> choices;
  // The phone columns are not read: for labels, which print no phone.
  bool without_phone = false;
  HomeCountry home;
  // The text is parsed a window of this many bytes at a time; tests make
  // it small, so that rows are cut by windows.
  std::size_t window = std::size_t{8} << 20;
};

// Why a whole input was refused.
struct InputError {
  enum class Kind { none, empty, binary, invalid_utf8, bad_encoding, unterminated_quote, no_columns, bad_choice,
                    unterminated_card, malformed, out_of_memory, interrupted };
  Kind kind = Kind::none;
  std::string message;
  explicit operator bool() const { return kind != Kind::none; }
};

// A CSV or TSV file read piece by piece into a batch, on the calling
// thread.  Each piece is checked (zero bytes, UTF-8) and turned into UTF-8
// when it is in a legacy encoding; the text gathers in a window, whose whole
// rows are parsed and made records, and the start of a row that runs past
// it waits for the text to come.  A row longer than the window makes the
// window grow to twice its length before the row is looked at again, so a
// row of any length is read in time linear in its length.  An ending signal
// (core/store/signal_hold.h) pending stops the parse: the input is then
// refused as interrupted.
class CsvImport {
 public:
  CsvImport(CsvImportOptions options, ImportBatch& batch);
  ~CsvImport();
  CsvImport(const CsvImport&) = delete;
  CsvImport& operator=(const CsvImport&) = delete;

  // The next piece of the input; false once the input is refused.
  [[nodiscard]] bool feed(std::string_view bytes);
  // The end of the input.
  [[nodiscard]] InputError finish();
  // What the report tells of the file as a whole: the lines skipped before
  // the header, the columns each field came from, the columns not used.
  std::vector<std::string> report() const;

 private:
  [[nodiscard]] bool process(std::string_view block, bool last);
  [[nodiscard]] bool start(std::string_view first);
  // Adds text to the window, parsing it each time it is full.
  void append_text(std::string_view text);
  // Parses the window's whole rows (all of them when `last`) and keeps the rest.
  void parse_window(bool last);
  // Checks the window's text not checked yet (zero bytes; UTF-8 unless the
  // input is code page 437): how much of it is whole text, or 0 with the
  // input refused.
  std::size_t check_window(bool last);
  // The delimiter, once the first line that holds data is whole; false
  // while it is not.
  bool guess_delimiter(std::string_view text, bool last);
  // The first row: the header, or the start of the rows without one; false
  // while the text holds no whole row yet.
  bool read_header(std::string_view text, bool last, std::size_t& from, long& breaks);
  // The line on which the row in progress at window_[end] began.
  long unfinished_line(std::size_t end);
  void fail(InputError::Kind kind, std::string message);

  CsvImportOptions options_;
  ImportBatch& batch_;
  InputError error_;
  std::string head_;  // bytes held until the encoding can be told
  bool started_ = false;
  bool raw_ = false;
  bool check_utf8_ = false;
  bool utf16_ = false;
  std::unique_ptr<ToUtf8> recode_;
  std::size_t offset_ = 0;  // file offset of the next byte processed
  char delimiter_ = 0;  // known once the first line that holds data is whole
  std::optional<ColumnMap> map_;
  std::vector<std::uint32_t> unused_;  // rows with data in each column that feeds no field
  long skipped_lines_ = 0;  // before the header
  bool any_row_ = false;
  std::string utf8_;  // scratch for recoded blocks
  std::string window_;  // text not parsed yet, from a row start
  std::size_t window_offset_ = 0;  // the file offset of its first byte (text not recoded)
  std::size_t checked_ = 0;  // how much of it is checked
  std::size_t parse_at_ = 0;  // the window's size at which it is parsed next
  long line_ = 1;  // the line window_ begins on
  FieldTexts joined_;  // scratch for the texts joined from several columns
};

enum class TextFormat { vcard, ldif };

// The address book format the start of a file is in, if it is one.
std::optional<TextFormat> sniff_text_format(std::string_view start);

// A vCard or LDIF file read piece by piece into a batch, each card or
// entry a row; the phones are not read when `without_phone`.
class TextRecordImport {
 public:
  TextRecordImport(TextFormat format, InputEncoding encoding, ImportBatch& batch, bool without_phone = false,
                   HomeCountry home = {});
  ~TextRecordImport();
  TextRecordImport(const TextRecordImport&) = delete;
  TextRecordImport& operator=(const TextRecordImport&) = delete;

  // The next piece of the input; false once the input is refused.
  [[nodiscard]] bool feed(std::string_view bytes);
  // The end of the input.
  [[nodiscard]] InputError finish();

 private:
  [[nodiscard]] bool feed_start(std::string_view bytes);
  [[nodiscard]] bool feed_text(std::string_view text);

  TextFormat format_;
  InputEncoding encoding_;
  ImportBatch& batch_;
  bool without_phone_;
  HomeCountry home_;
  FieldTexts texts_;  // a record's texts with its country, reused
  std::unique_ptr<TextRecordReader> reader_;
  InputError error_;
  std::size_t offset_ = 0;  // of the next byte fed
  std::size_t records_ = 0;
  std::unique_ptr<ToUtf8> utf16_;  // a file in UTF-16, read as its UTF-8
  std::string utf8_;  // scratch for its recoded pieces
  std::string head_;  // the first byte, until the second comes
};

// A whole vCard or LDIF text into a batch.
[[nodiscard]] InputError import_text_records(TextFormat format, std::string_view text, InputEncoding encoding,
                                             ImportBatch& batch, bool without_phone = false, HomeCountry home = {});

}  // namespace maillist
