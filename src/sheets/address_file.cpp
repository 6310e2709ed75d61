// The import's reading of rows, put to the labels' use.  This is the one
// place the labels call it.
#include "sheets/address_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/interchange/vcard.h"
#include "core/interchange/vdir.h"
#include "core/store/io.h"
#include "core/store/whole_input.h"

namespace maillist::sheets {
namespace {

// The batch's records, rows rejected and notes, as the labels take them.
void take_records(const ImportBatch& batch, AddressFile& result) {
  const CompactRecords& records = batch.records();
  result.records.bytes.resize(records.size() * kRecordSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RecordBytes r = records.at(i);
    std::memcpy(result.records.bytes.data() + i * kRecordSize, r.data(), r.size());
  }
  result.rejected = batch.rejected();
  result.notes = batch.notes();
  result.empty = batch.empty();
  result.groups = batch.groups();
}

}  // namespace

AddressFile read_address_file(const std::string& path, std::FILE* standard_input, CsvImportOptions options) {
  AddressFile result;
  const Countries countries = options.home.countries ? Countries{} : Countries::installed();
  if (!options.home.countries) options.home.countries = &countries;
  // A folder is a vdir: its cards, a file each.
  PosixIo io;
  if (path != "-" && is_folder(io, path)) {
    ImportBatch batch;
    if (const InputError error = import_vdir(io, path, options.encoding, batch, true, options.home)) {
      result.outcome = AddressFile::Outcome::unreadable;
      result.message = error.message;
      return result;
    }
    take_records(batch, result);
    return result;
  }
  // Read as it comes, never waited for with the ending signals unlooked at.
  std::string text;
  const WholeInput got = path == "-" ? read_whole(fileno(standard_input), text) : read_whole(path, text);
  if (got != WholeInput::read) {
    result.outcome = AddressFile::Outcome::unreadable;
    result.message = got == WholeInput::interrupted ? "interrupted" : std::strerror(errno);
    return result;
  }

  ImportBatch batch;
  InputError error;
  if (const std::optional<TextFormat> format = sniff_text_format(text)) {
    error = import_text_records(*format, text, options.encoding, batch, true, options.home);
  } else {
    options.without_phone = true;
    CsvImport csv(options, batch);
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < text.size() && csv.feed(std::string_view(text).substr(at, kPiece)); at += kPiece) {
    }
    error = csv.finish();
    result.report = csv.report();
  }
  if (error) {
    result.outcome = AddressFile::Outcome::refused;
    result.message = error.message;
    return result;
  }
  take_records(batch, result);
  return result;
}

}  // namespace maillist::sheets
