// The fuzz target of the CSV reader: the import's whole reading of a CSV
// or TSV input into new records, on text taken from the fuzzer's input.
// The input is
//
//   byte 0     flags: bits 0-1 the delimiter (0 guessed, 1 ',', 2 ';',
//              3 tab), bit 2 set for no header, bits 3-4 the encoding
//              (0 automatic, 1 cp1252, 2 cp437, 3 latin1)
//   byte 1     the size of the pieces the text comes in (byte + 1)
//   byte 2     the window (byte + 1 bytes; 0: the import's own)
//   the rest   the text
//
// The text is read three times: in the pieces and the window the input
// names, a byte at a time in that window, and whole in one piece with the
// import's own window.  The sanitizers catch crashes and undefined
// behaviour; what must hold whatever the text:
//   - in one window, the pieces change nothing: the same refusal, or the
//     same records, rejected rows (line and reason) and rows without any of
//     the five fields;
//   - in another window, the same again, or a refusal in both;
//   - a refusal has a message of a few lines (at most 20 headers named);
//   - every record is 128 bytes, each field within its limit and padded
//     with blanks;
//   - a row's line is at least 1 and the lines of rejected rows go up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/interchange/import_rows.h"

namespace {

using namespace maillist;

struct Reading {
  InputError error;
  std::vector<RecordBytes> records;
  std::vector<RejectedRow> rejected;
  std::size_t empty = 0;
};

Reading read(std::string_view text, const CsvImportOptions& options, std::size_t piece) {
  Reading out;
  ImportBatch batch;
  CsvImport csv(options, batch);
  bool fed = true;
  for (std::size_t at = 0; at < text.size() && fed; at += piece) fed = csv.feed(text.substr(at, piece));
  out.error = csv.finish();
  for (std::size_t i = 0; i < batch.records().size(); ++i) out.records.push_back(batch.records().at(i));
  out.rejected = batch.rejected();
  out.empty = batch.empty();
  return out;
}

void check(bool holds) {
  if (!holds) std::abort();
}

bool same(const Reading& a, const Reading& b) {
  if (a.error.kind != b.error.kind || a.error.message != b.error.message) return false;
  if (a.error) return true;
  if (a.records != b.records || a.empty != b.empty || a.rejected.size() != b.rejected.size()) return false;
  for (std::size_t i = 0; i < a.rejected.size(); ++i)
    if (a.rejected[i].line != b.rejected[i].line || a.rejected[i].reason != b.rejected[i].reason) return false;
  return true;
}

void check_records(const Reading& r) {
  for (const RecordBytes& record : r.records) {
    for (const Field& f : kFields) {
      // Blank padded: past the field's text only blanks, within its limit.
      std::size_t end = static_cast<std::size_t>(f.offset + f.width);
      while (end > static_cast<std::size_t>(f.offset) && record[end - 1] == ' ') --end;
      check(end - static_cast<std::size_t>(f.offset) <= static_cast<std::size_t>(f.limit));
    }
  }
  long last = 0;
  for (const RejectedRow& row : r.rejected) {
    check(row.line >= 1 && row.line > last && !row.reason.empty());
    last = row.line;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  CsvImportOptions options;
  const char delimiters[] = {0, ',', ';', '\t'};
  options.delimiter = delimiters[flags & 3];
  options.header = (flags & 4) == 0;
  const InputEncoding encodings[] = {InputEncoding::automatic, InputEncoding::cp1252, InputEncoding::cp437,
                                     InputEncoding::latin1};
  options.encoding = encodings[(flags >> 3) & 3];
  const std::size_t piece = std::size_t{data[1]} + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  const Reading whole = read(text, options, text.size() + 1);
  CsvImportOptions cut = options;
  if (data[2] != 0) cut.window = std::size_t{data[2]} + 1;
  const Reading pieces = read(text, cut, piece);
  const Reading bytes = read(text, cut, 1);

  // One window, any pieces: the same reading.
  check(same(pieces, bytes));
  // Another window finds the same rows, or refuses the input too: which
  // fault it names first may differ (a window refused before the text that
  // is not UTF-8 has come).
  check(whole.error ? bool(pieces.error) : same(whole, pieces));
  for (const Reading* r : {&whole, &pieces}) {
    // At most 20 headers of at most 60 bytes each, and the names accepted.
    if (r->error) check(!r->error.message.empty() && r->error.message.size() < 4096);
  }
  if (whole.error) return 0;
  check_records(whole);
  return 0;
}
