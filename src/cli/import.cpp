// maillist import: rows of a CSV or TSV file, vCards or LDIF entries, added to MAILDAT
// after its records, all or nothing.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/context.h"
#include "cli/transfer.h"
#include "core/interchange/export.h"
#include "core/interchange/import_rows.h"
#include "core/interchange/vdir.h"
#include "core/store/signal_hold.h"

namespace maillist {
namespace {

// Registers the import subcommand and carries it out. The options fill an ImportArgs shared with
// the command's callback, the whole input is parsed into an ImportBatch in memory, and only after
// that is the data file read or replaced, so a refused input leaves it untouched. Rows equal to
// stored records are dropped either in a read-only pass or within the replacement itself. Ending
// signals are held for the whole run; the reading loops ask for them, and the run turns them into
// its exit status.
constexpr const char* kCommand = "import";

// The words are kept as typed and turned into enums, characters or column choices later, without a
// second check: the validators set on the options must accept only what those conversions can
// handle.
struct ImportArgs {
  std::string file;
  std::string format = "auto";
  std::vector<std::string> map;
  bool no_header = false;
  std::string delimiter = "auto";
  std::string encoding = "auto";
  bool dry_run = false;
  bool skip_bad = false;
  bool drop_long_phones = false;
  bool allow_duplicates = false;
  std::string home_country = "US";
  double wait = 30;
  std::string data = kDataFileName;
};

// Reads the whole input into the batch; false, with the report made, when
// the input cannot be read or is refused.
bool read_input(CliContext& context, const ImportArgs& args, const HomeCountry& home, ImportBatch& batch,
                std::vector<std::string>& file_report, int& status) {
  // A folder is a vdir: its cards, a file each.
  if (is_folder(context.io, args.file)) {
    const InputError error =
        import_vdir(context.io, args.file, *parse_input_encoding(args.encoding), batch, false, home);
    // Asked before the error is looked at, so that a folder cut short by a signal is not reported
    // as a failure. The status stays 0 here; run_import sees the pending signal.
    if (pending_ending_signal()) return false;
    if (error) {
      report(context, kCommand, args.file + ": " + error.message);
      status = kStatusFailed;
      return false;
    }
    return true;
  }
  Input input(context, args.file);
  std::string piece;
  // The first piece is read before a parser is chosen, because "auto" judges the format by it. The
  // loops below feed this same piece before they read another.
  if (!input.open() || !input.read(piece)) {
    report(context, kCommand, input.error());
    status = kStatusFailed;
    return false;
  }
  const InputEncoding encoding = *parse_input_encoding(args.encoding);
  // No value means CSV: that is the case for "csv" itself, and for "auto" when the sniffing
  // recognises neither vCards nor LDIF.
  std::optional<TextFormat> cards = args.format == "vcard"  ? TextFormat::vcard
                                    : args.format == "ldif" ? TextFormat::ldif
                                    : args.format == "auto" ? sniff_text_format(piece)
                                                            : std::nullopt;
  // The input read to its end: false when a held signal or a read error
  // (reported) cut it short.
  auto read_to_end = [&] {
    if (pending_ending_signal()) return false;
    if (input.error().empty()) return true;
    report(context, kCommand, input.error());
    status = kStatusFailed;
    return false;
  };
  InputError error;
  if (cards) {
    TextRecordImport reader(*cards, encoding, batch, false, home);
    // Ends at an empty piece, a held signal, a feed that returns false or a read that returns
    // false. The body is empty because the condition does the work, and feed must stand before
    // read so that the sniffed piece is not lost.
    while (!piece.empty() && !pending_ending_signal() && reader.feed(piece) && input.read(piece)) {
    }
    // Comes before finish(), which would otherwise judge a truncated input as if it were complete.
    if (!read_to_end()) return false;
    error = reader.finish();
  } else {
    CsvImportOptions options;
    options.header = !args.no_header;
    options.encoding = encoding;
    // A zero character stands for "auto". "tab" needs its own case, since its first character
    // would be the letter t; for "," and ";" the first character is the delimiter.
    options.delimiter = args.delimiter == "auto" ? '\0' : args.delimiter == "tab" ? '\t' : args.delimiter[0];
    options.home = home;
    for (const auto& m : args.map) options.choices.push_back(*parse_column_choice(m));
    CsvImport csv(options, batch);
    while (!piece.empty() && !pending_ending_signal() && csv.feed(piece) && input.read(piece)) {
    }
    if (!read_to_end()) return false;
    error = csv.finish();
    // Copied out because the parser ends with this block, while write_report prints these lines
    // only after the data file has been dealt with.
    file_report = csv.report();
  }
  // A signal that stopped the parse: the caller tells it.
  if (pending_ending_signal()) return false;
  if (error) {
    report(context, kCommand, input.name() + ": " + error.message);
    report(context, kCommand, "nothing was imported; " + args.data + " is as it was");
    status = kStatusDataError;
    return false;
  }
  return true;
}

// The records a dry run would store, to standard output as the export
// writes them; false, reported, when they cannot be written.
bool write_would_be(CliContext& context, const ImportBatch& batch) {
  Output out(context, "-");
  Exporter exporter(ExportOptions{});
  bool ok = out.open() && out.write(exporter.begin());
  std::size_t number = 0;
  // The records come in blocks of `count`, laid end to end, kRecordSize bytes each. `number` lives
  // outside the callback so that numbering runs on across blocks: after a block of 3, the next
  // block starts at 4.
  ok = ok && batch.write_new_records([&](const std::uint8_t* records, std::size_t count) {
    for (std::size_t i = 0; i < count && ok; ++i) ok = out.write(exporter.add(records + i * kRecordSize, ++number));
    return ok;
  });
  // close() stands on the left so that it is called even after a failed write, and its own failure
  // counts as well.
  ok = out.close() && ok;
  if (!ok) report(context, kCommand, out.error());
  return ok;
}

void write_report(CliContext& context, const ImportArgs& args, const std::vector<std::string>& file_report,
                  const ImportBatch& batch, bool written) {
  for (const std::string& line : file_report) report(context, kCommand, input_name(args.file) + ": " + line);
  // What was said of rows that were stored, then the rows rejected.
  for (const auto* rows : {&batch.notes(), &batch.rejected()})
    for (const RejectedRow& row : *rows)
      report(context, kCommand, row_place(row, input_name(args.file)) + ": " + row.reason);
  // Accepted rows count as imported only when they were stored. With 5 accepted rows in a dry run
  // the count given is 0, followed by " (5 would be)"; when a rejected row stopped the import, by
  // " (5 accepted)".
  std::string summary = count_of(written ? batch.imported() : 0, "record imported", "records imported");
  if (!written && batch.imported() > 0)
    summary += " (" + std::to_string(batch.imported()) + (args.dry_run ? " would be)" : " accepted)");
  summary += ", " + count_of(batch.duplicates(), "skipped as a duplicate", "skipped as duplicates");
  summary += ", " + count_of(batch.rejected().size(), "rejected", "rejected");
  if (batch.empty() > 0) summary += ", " + count_of(batch.empty(), "without any of the five fields, skipped",
                                                 "without any of the five fields, skipped");
  if (batch.groups() > 0)
    summary += ", " + count_of(batch.groups(), "contact group skipped", "contact groups skipped");
  report(context, kCommand, summary);
  if (args.dry_run) report(context, kCommand, "dry run: " + args.data + " was not changed");
  else if (!batch.rejected().empty() && !args.skip_bad)
    report(context, kCommand, "nothing was written: a row was rejected (--skip-bad imports the good rows)");
}

int run_import(CliContext& context, const ImportArgs& args) {
  // An ending signal waits until the import has ended or been undone.
  SignalHold hold;
  auto interrupted = [&]() {
    report(context, kCommand, "interrupted; nothing was imported");
    return kStatusSignal + hold.take();
  };
  // The countries a foreign address is told by, and the home country.
  const Countries countries = Countries::installed();
  // The check is skipped when no country table is installed, so any --home-country is then let
  // through.
  if (!countries.empty() && countries.find(args.home_country) == nullptr) {
    report(context, kCommand, "--home-country " + args.home_country +
                                  ": no such country (an ISO 3166 code such as US or DE, or its name in any language)");
    return kStatusUsage;
  }
  // Holds the address of the local `countries`, which must therefore outlive every use of `home`
  // by the readers.
  const HomeCountry home{args.home_country, &countries};
  // Parsed here only to find a field mapped twice before any input is opened; read_input parses
  // the same texts again for the CSV reader.
  std::vector<ColumnChoice> choices;
  for (const auto& m : args.map) choices.push_back(*parse_column_choice(m));
  if (const std::optional<std::string> twice = mapped_twice(choices)) {
    report(context, kCommand, "--map " + *twice + ": mapped twice; give each field one column");
    return kStatusUsage;
  }
  ImportBatch batch(args.drop_long_phones);
  std::vector<std::string> file_report;
  int status = 0;
  // A false return has two meanings: a held signal, for which nothing has been reported yet, or a
  // failure already reported with its status set.
  if (!read_input(context, args, home, batch, file_report, status)) return hold.pending() ? interrupted() : status;
  // Also decides the exit status at the end: with --skip-bad the good rows are stored and the run
  // still returns kStatusDataError.
  const bool rejected = !batch.rejected().empty();
  bool written = false;
  if (args.dry_run || (rejected && !args.skip_bad) || batch.records().size() == 0) {
    // Nothing is written; the report still tells which rows are duplicates.
    RecordList records;
    if (!read_data(context, kCommand, args.data, true, records)) return kStatusFailed;
    if (!args.allow_duplicates) batch.skip_duplicates(records.bytes.data(), records.count());
    // Must follow the duplicate check, so that the output reflects what that check dropped.
    if (args.dry_run && !write_would_be(context, batch)) return kStatusFailed;
  } else {
    // The list is looked at a block at a time, never held whole.
    DataChange change;
    // Answers whether there is anything to add. If all of 4 rows prove to be duplicates,
    // imported() is 0 and the answer is no. The duplicates are looked for inside the change,
    // against the very list that is being replaced.
    change.look = [&](const DataChange::NextBlock& next) {
      if (!args.allow_duplicates && !batch.skip_duplicates(next)) return false;
      return batch.imported() > 0;
    };
    change.add = [&](const DataChange::Put& put) {
      // A failed put is told by the copy's end.
      (void)batch.write_new_records(put);
      return true;
    };
    ReplaceResult r = replace_data(context, args.data, true, args.wait, change);
    // Told apart before the general failure below, so that the exit status carries the signal.
    if (r.outcome == ReplaceResult::Outcome::interrupted) return interrupted();
    if (r.outcome != ReplaceResult::Outcome::done && r.outcome != ReplaceResult::Outcome::unchanged) {
      report(context, kCommand, describe(context, r, args.data));
      report(context, kCommand, "nothing was imported");
      return kStatusFailed;
    }
    // An unchanged file is no failure: `written` stays false and the report is still made.
    written = r.outcome == ReplaceResult::Outcome::done;
  }
  write_report(context, args, file_report, batch, written);
  // A signal that came once the new file was in place ends the program now.
  if (int sig = hold.take()) return kStatusSignal + sig;
  return rejected ? kStatusDataError : 0;
}

}  // namespace

void add_import_command(CLI::App& app, CliContext& context) {
  CLI::App* cmd = app.add_subcommand("import", "Add the rows of a CSV or TSV file, vCards or LDIF to the records");
  cmd->footer(
      "Headers are matched in any case by the names that Google Contacts, Outlook, Thunderbird, Yahoo, "
      "LinkedIn and spreadsheets use; the header is the first of the first 10 lines with two such names. "
      "--map FIELD=HEADER names a column for Company, Name, Street, \"City State Zip\" or Phone (by its "
      "number, from 1, with --no-header), or for City, State, Zip and Country, which build the line; a field "
      "mapped twice is a usage error. The report says which columns each field came from and which "
      "held data but were not used. Every row must fit: nothing is written unless every row is accepted "
      "(--skip-bad imports the good ones). Rows equal to a record in all five fields, blanks and case "
      "ignored, are skipped. MAILDAT is replaced whole, as the sort replaces it.\n"
      "Exit status: 0 when no row was rejected, 65 when rows or the input were refused, 1 for a file or "
      "system error, 2 for a usage error.");
  // Shared because CLI11 stores into these fields while parsing and the callback reads them later,
  // both after this function has returned.
  auto args = std::make_shared<ImportArgs>();
  cmd->add_option("FILE", args->file, "the file to read (- for standard input), or a vdir folder of vCards")->type_name("")->required();
  cmd->add_option("--format", args->format, "auto, csv, vcard or ldif")
      ->check(CLI::IsMember({"auto", "csv", "vcard", "ldif"}))
      ->capture_default_str();
  // The validator returns an empty string for an accepted text and the message otherwise. The
  // unchecked dereferences of parse_column_choice rely on it.
  cmd->add_option("--map", args->map, "take FIELD from the column HEADER")
      ->type_name("FIELD=HEADER")
      ->check(CLI::Validator(
          [](std::string& text) {
            return parse_column_choice(text)
                       ? std::string()
                       : "\"" + text + "\" is no FIELD=HEADER (FIELD: Company, Name, Street, City State Zip, "
                                        "Phone; or City, State, Zip, Country to build the line from)";
          },
          "FIELD=HEADER"));
  cmd->add_flag("--no-header", args->no_header, "the first row is a record: columns in the export's order");
  cmd->add_option("--delimiter", args->delimiter, "auto, ',', ';' or tab")
      ->check(CLI::IsMember({"auto", ",", ";", "tab"}))
      ->capture_default_str();
  // read_input dereferences parse_input_encoding's result unchecked, so a word added here must be
  // known there too.
  cmd->add_option("--encoding", args->encoding, "auto (UTF-8), utf-8, cp1252, latin1 or cp437")
      ->check(CLI::IsMember({"auto", "utf-8", "cp1252", "latin1", "cp437"}))
      ->capture_default_str();
  cmd->add_flag("--dry-run", args->dry_run,
                "write nothing: report, and write the records as they would be stored to standard output as CSV");
  cmd->add_option("--home-country", args->home_country,
                  "the list's own country (default US): an ISO 3166 code or its name in any language; other countries "
                  "end the City-State-Zip line")
      ->type_name("CODE");
  cmd->add_flag("--skip-bad", args->skip_bad, "import the good rows and list the bad");
  cmd->add_flag("--drop-long-phones", args->drop_long_phones,
                "import a row whose phone has more digits than the field's 10 without its phone, and name it");
  cmd->add_flag("--allow-duplicates", args->allow_duplicates, "import rows equal to a record too");
  add_wait_option(*cmd, args->wait);
  add_data_option(*cmd, args->data);
  // The callback holds its own share of `args` but only a reference to `context`, which must
  // outlive the parse. The exit status is handed back through context.status.
  cmd->callback([&context, args] { context.status = run_import(context, *args); });
}

}  // namespace maillist
