// The records, the font and the sender's lines, as the label-sheet
// module's commands read them.
#include "sheets/sheet_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/transfer.h"
#include "core/interchange/countries.h"
#include "core/interchange/import_rows.h"
#include "core/search/selection.h"
#include "core/sort/sort_keys.h"
#include "core/store/paths.h"
#include "core/store/signal_hold.h"
#include "core/store/whole_input.h"
#include "sheets/address_file.h"
#include "sheets/envelope.h"
#include "sheets/font_family.h"

namespace maillist::sheets {
namespace {

void say(std::FILE* f, const std::string& line) { std::fprintf(f, "%s\n", line.c_str()); }

// The records from standard input ("--data -"), read as they come; an
// ending signal stops the read (the caller looks for it).
RecordList read_standard_input(CliContext& context) {
  RecordList list;
  std::string text;
  const WholeInput got = read_whole(fileno(context.in), text);
  if (got == WholeInput::failed) list.outcome = ReadOutcome::read_error;
  list.bytes.assign(text.begin(), text.end());
  if (list.bytes.size() % kRecordSize != 0) {
    list.misaligned = true;
    list.bytes.resize((list.bytes.size() / kRecordSize + 1) * kRecordSize, 0xFF);
  }
  return list;
}

// The records from the data file, as the menu reads them: a data file
// that is no plain file (a FIFO, a device) is refused, never waited for.
RecordList read_input(const LabelsArgs& a, CliContext& context) {
  return a.data == "-" ? read_standard_input(context) : read_records(context.io, a.data);
}

// Why the data file gave no records, saying what it is when it is no plain file.
std::string open_problem(CliContext& context, const std::string& who, const std::string& name, ReadOutcome outcome) {
  if (outcome == ReadOutcome::unreadable) {
    const std::string kind = kind_words(kind_of(context.io, name));
    if (!kind.empty()) return who + ": " + name + " " + kind;
  }
  return data_problem(who, name, outcome);
}

// The addresses of the --from file, with the import's report of its rows
// on standard error.  0, or the exit status when the file cannot be read
// or is refused, or a row is (without --skip-bad); the report is made then.
int read_from(const LabelsArgs& a, CliContext& context, const std::string& who, RecordList& records, bool& rejected) {
  CsvImportOptions options;
  options.encoding = *parse_input_encoding(a.encoding);
  options.header = !a.no_header;
  options.delimiter = a.delimiter == "auto" ? '\0' : a.delimiter == "tab" ? '\t' : a.delimiter[0];
  for (const std::string& m : a.map) options.choices.push_back(*parse_column_choice(m));
  if (const std::optional<std::string> twice = mapped_twice(options.choices)) {
    say(context.err, who + ": --map " + *twice + ": mapped twice; give each field one column");
    return kStatusUsage;
  }
  const Countries countries = Countries::installed();
  if (!countries.empty() && countries.find(a.home_country) == nullptr) {
    say(context.err, who + ": --home-country " + a.home_country +
                         ": no such country (an ISO 3166 code such as US or DE, or its name in any language)");
    return kStatusUsage;
  }
  options.home = {a.home_country, &countries};
  AddressFile file = read_address_file(a.from, context.in, std::move(options));
  const std::string name = a.from == "-" ? "standard input" : a.from;
  if (file.outcome != AddressFile::Outcome::read) {
    say(context.err, who + ": " + name + ": " + file.message);
    return file.outcome == AddressFile::Outcome::unreadable ? kStatusFailed : kStatusDataError;
  }
  for (const std::string& line : file.report) say(context.err, who + ": " + name + ": " + line);
  for (const auto* rows : {&file.notes, &file.rejected})
    for (const RejectedRow& row : *rows)
      say(context.err, who + ": " + row_place(row, name) + ": " + row.reason);
  if (file.empty > 0)
    say(context.err, who + ": " + name + ": " + std::to_string(file.empty) +
                         (file.empty == 1 ? " row without any of the five fields, skipped"
                                          : " rows without any of the five fields, skipped"));
  if (file.groups > 0)
    say(context.err, who + ": " + name + ": " + std::to_string(file.groups) +
                         (file.groups == 1 ? " contact group skipped" : " contact groups skipped"));
  if (!file.rejected.empty() && !a.skip_bad) {
    say(context.err, who + ": nothing was written: a row was rejected (--skip-bad " +
                         (who.ends_with("labels") ? "labels" : "writes to") + " the good rows)");
    return kStatusDataError;
  }
  records = std::move(file.records);
  rejected = !file.rejected.empty();
  return 0;
}

}  // namespace

std::string data_problem(const std::string& who, const std::string& name, ReadOutcome outcome) {
  const char* what = outcome == ReadOutcome::missing      ? "no such file"
                     : outcome == ReadOutcome::unreadable ? "cannot be read"
                                                          : "a read failed";
  return who + ": " + name + ": " + what;
}

std::optional<int> ChosenRecords::choose(const LabelsArgs& a, CliContext& context, const std::string& who) {
  std::FILE* err = context.err;
  const bool from_file = !a.from.empty();
  streamed_ = a.sort.empty() && !a.match && a.data != "-" && !from_file;
  if (streamed_) {
    if (!file_.open(context.io, a.data.c_str(), O_RDONLY | O_NONBLOCK)) {
      say(err, open_problem(context, who, a.data, errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable));
      return kStatusFailed;
    }
    count_ = static_cast<std::size_t>((file_.length() + kRecordSize - 1) / kRecordSize);
  } else {
    if (from_file) {
      if (const int status = read_from(a, context, who, records_, rows_rejected_)) return status;
    } else {
      records_ = read_input(a, context);
    }
    if (pending_ending_signal()) return kStatusFailed;
    if (records_.outcome != ReadOutcome::ok) {
      say(err, open_problem(context, who, a.data, records_.outcome));
      return kStatusFailed;
    }
    std::optional<SortField> sort;
    if (a.sort == "name") sort = SortField::name;
    if (a.sort == "zip") sort = SortField::zip;
    chosen_ = match_records(records_, a.match);
    if (sort) chosen_ = order_records(records_, std::move(chosen_), *sort);
    count_ = chosen_.size();
  }
  if (count_ == 0) {
    say(err, "no records");
    return rows_rejected_ ? kStatusDataError : 0;
  }
  return std::nullopt;
}

const std::uint8_t* ChosenRecords::record(std::size_t k) {
  if (!streamed_) return records_.record(chosen_[k]);
  return file_.read_at(static_cast<std::int64_t>(k) * kRecordSize, buffer_.data(), buffer_.size()) ? buffer_.data()
                                                                                                     : nullptr;
}

int choose_font(const LabelsArgs& a, CliContext& context, const std::string& who, std::string& font) {
  // A family asked for that is not installed would come out in another
  // one.  The default family stands in by fontconfig's choice where it is
  // not installed, as it always has.
  font = a.font;
  if (const FontFamily family = a.font_given ? font_family(a.font) : FontFamily{{}, true}; !family.found) {
    if (!a.font_fallback) {
      say(context.err, who + ": --font " + a.font + ": no such font family; " + family.drawn +
                           " would stand in (--font-fallback uses it)");
      return kStatusFailed;
    }
    font = family.drawn;
  }
  return 0;
}

int read_return_address(const LabelsArgs& a, CliContext& context, const std::string& who,
                        std::vector<std::string>& lines) {
  if (!a.return_address && a.return_address_file.empty()) return 0;
  std::string text = a.return_address.value_or("");
  if (!a.return_address_file.empty()) {
    const WholeInput got = read_whole(a.return_address_file, text);
    if (got == WholeInput::interrupted) return kStatusFailed;  // the caller takes the signal
    if (got != WholeInput::read) {
      say(context.err, who + ": --return-address-file " + a.return_address_file + ": " + std::strerror(errno));
      return kStatusFailed;
    }
  }
  const std::string where = a.return_address ? "--return-address" : "--return-address-file " + a.return_address_file;
  if (const std::size_t line = line_not_utf8(text)) {
    say(context.err, who + ": " + where + ": line " + std::to_string(line) + " is not UTF-8 text");
    return kStatusFailed;
  }
  lines = return_address_lines(text);
  return 0;
}

}  // namespace maillist::sheets
