// maillist export: the records as CSV, TSV, vCards or LDIF, on standard output
// or in a file; MAILDAT is only read.
#include <CLI/CLI.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "cli/context.h"
#include "cli/transfer.h"
#include "cli/vdir.h"
#include "core/interchange/export.h"
#include "core/search/selection.h"
#include "core/sort/sort_keys.h"
#include "core/store/parallel.h"
#include "core/store/paths.h"
#include "core/store/signal_hold.h"

namespace maillist {
namespace {

// Turns the options into ExportOptions, refuses combinations that contradict each other, then
// reads the whole data file and picks and orders records as a list of indexes. Each chosen record
// passes through one Exporter, whose text goes straight to an Output, so only the input is held in
// memory as a whole. Refusals come before the output is opened. The exit status tells apart a
// usage error, a failure, an interruption and success.
constexpr const char* kCommand = "export";

// Writes `text` to `out` on a thread of its own, or here when no thread
// can be had; `text` stays unchanged until the answer is taken.
std::future<bool> write_behind(Output& out, const std::string& text) {
  try {
    return std::async(std::launch::async, [&out, &text] { return out.write(text); });
  } catch (const std::system_error&) {
    std::promise<bool> done;
    done.set_value(out.write(text));
    return done.get_future();
  }
}

struct ExportArgs {
  std::string format = "csv";
  std::string output = "-";
  bool bom = false;
  bool split_csz = false;
  bool no_formula_guard = false;
  std::string encoding = "utf-8";
  std::string sort;
  // Holds no value unless --match is given; match_records receives it as it is and decides which
  // records take part.
  std::optional<std::string> match;
  std::string data = kDataFileName;
};

int run_export(CliContext& context, const ExportArgs& args) {
  ExportOptions options;
  options.format = args.format == "tsv"     ? ExportFormat::tsv
                   : args.format == "vcard" ? ExportFormat::vcard
                   : args.format == "ldif"  ? ExportFormat::ldif
                                            : ExportFormat::csv;
  options.bom = args.bom;
  options.split_csz = args.split_csz;
  options.formula_guard = !args.no_formula_guard;
  options.utf8 = args.encoding != "cp437";
  // A foreign address's line ends in its country, which the split columns
  // and the vCard's ADR take apart.
  const Countries countries = Countries::installed();
  options.countries = &countries;
  if ((options.format == ExportFormat::vcard || options.format == ExportFormat::ldif) && !options.utf8) {
    report(context, kCommand, "--encoding cp437: " + std::string(options.format == ExportFormat::vcard ? "a vCard" : "LDIF") +
                                  " is UTF-8; cp437 is for csv and tsv");
    return kStatusUsage;
  }
  if (args.bom && !options.utf8) {
    report(context, kCommand, "--bom: a BOM marks UTF-8, not cp437");
    return kStatusUsage;
  }
  if (args.format == "vdir") {
    if (!options.utf8) {
      report(context, kCommand, "--encoding cp437: a vCard is UTF-8; cp437 is for csv and tsv");
      return kStatusUsage;
    }
    return export_to_vdir(context, args.output, args.data, args.match, args.sort);
  }

  // In file order the records are streamed a block at a time; a sort or a
  // search needs them all at once.
  const bool streamed = args.sort.empty() && !args.match;
  RecordList records;
  RecordStream stream;
  if (streamed ? !open_data(context, kCommand, args.data, stream) : !read_data(context, kCommand, args.data, false, records))
    return kStatusFailed;
  if (is_the_data_file(context.io, args.output, args.data)) {
    report(context, kCommand, "-o " + args.output + ": that is the data file; the export needs a file of its own");
    return kStatusFailed;
  }
  if (streamed ? stream.misaligned() : records.misaligned)
    report(context, kCommand,
           "warning: " + args.data + " is no whole number of 128-byte records; its short last record is "
           "exported as the program reads it, the missing bytes as 0xFF");
  std::vector<std::size_t> chosen;
  if (!streamed) {
    std::optional<SortField> sort;
    if (args.sort == "name") sort = SortField::name;
    if (args.sort == "zip") sort = SortField::zip;
    chosen = match_records(records, args.match);
    if (sort) chosen = order_records(records, std::move(chosen), *sort);
  }

  Exporter exporter(options);
  exporter.reserve(streamed ? stream.count() : chosen.size());
  Output out(context, args.output);
  bool ok = out.open() && out.write(exporter.begin());
  bool read = true;
  std::size_t written = 0;
  // Writes record `number` (from 1); false once the export is to stop.
  auto put = [&](const std::uint8_t* record, std::size_t number) {
    ok = out.write(exporter.add(record, number));
    return ok && (++written % kSignalEvery != 0 || out.interrupted() == 0);
  };
  if (streamed) {
    // A long list's block is written on a thread of its own while the next
    // is made: putting the bytes of an LDIF file into the page cache costs
    // the kernel about as long as making them.  Each block is written
    // once the one before is, and the export stops at the first that fails.
    const bool behind = worker_count(stream.count() * kRecordSize) > 1;
    std::string texts[2];
    std::future<bool> writing;  // the block before
    auto written_before = [&writing] { return !writing.valid() || writing.get(); };
    std::span<const std::uint8_t> block;
    for (std::size_t first = 0, turn = 0;
         ok && (read = data_block(context, kCommand, args.data, stream, block)) && !block.empty();
         first += block.size() / kRecordSize, ++turn) {
      const std::size_t n = block.size() / kRecordSize;
      if (behind) {
        std::string& text = texts[turn % 2];
        text.clear();
        exporter.append_block(text, block.data(), n, first + 1);
        ok = written_before();
        if (ok) writing = write_behind(out, text);
      } else {
        ok = out.write(exporter.add_block(block.data(), n, first + 1));
      }
      written += n;
      if (out.interrupted() != 0) break;
    }
    ok = written_before() && ok;
  } else {
    for (std::size_t i = 0; i < chosen.size() && put(records.record(chosen[i]), chosen[i] + 1); ++i) {
    }
  }
  ok = ok && read;
  ok = out.close() && ok;
  // A signal that came while the fresh file was written still waits, held, until Output ends.
  if (out.interrupted() != 0) {
    report(context, kCommand, "interrupted; " + out.name() + " is as it was");
    return kStatusSignal + take_ending_signal();
  }
  if (!read) return kStatusFailed;  // the report is made
  if (!ok) {
    report(context, kCommand, out.error());
    return kStatusFailed;
  }
  if (exporter.blank() > 0) {
    const char* what = options.format == ExportFormat::vcard ? "cards" : "entries";
    report(context, kCommand,
           exporter.blank() == written ? "no " + std::string(what) + " written: every record is blank (" +
                                             count_of(written, "record", "records") + ")"
                                       : count_of(exporter.blank(), "blank record", "blank records") + " left out");
  }
  if (exporter.unparsed() > 0)
    report(context, kCommand,
           count_of(exporter.unparsed(), "City-State-Zip line", "City-State-Zip lines") +
               " could not be taken apart and went whole into " +
               (options.format == ExportFormat::vcard  ? "LABEL"
                : options.format == ExportFormat::ldif ? "postalAddress"
                                                       : "City"));
  return 0;
}

}  // namespace

void add_export_command(CLI::App& app, CliContext& context) {
  CLI::App* cmd = app.add_subcommand("export", "Write the records as CSV, TSV, vCards or LDIF");
  cmd->footer(
      "CSV follows RFC 4180: a header Company,Name,Street,City State Zip,Phone, lines "
      "ended by CR LF, a field quoted when it holds a comma, a quote, CR, LF or a "
      "leading or trailing blank. A cell that begins with =, +, -, @, a tab or a CR "
      "and is no plain number or phone (digits, blanks, + - . ( ) alone) is written "
      "with a leading ', so that a spreadsheet shows it rather than running it as a "
      "formula; a cell that begins with ' and then one of those gets one more; import "
      "takes one such ' back off. Code page 437 bytes become UTF-8 through the screen's "
      "glyphs, so control bytes come out as their symbols; MAILDAT is only read. vCards "
      "are version 3.0, one per record, each with a UID that stays the same for the "
      "same record. LDIF (RFC 2849) holds one inetOrgPerson entry a record, its DN "
      "cn=NAME (or the Company), with +uid=NUMBER, the record's number, when the name "
      "repeats an earlier entry's. --format vdir -o DIR keeps the folder DIR (made "
      "when missing) in step with the list, as khard reads it and vdirsyncer syncs it: "
      "each record's vCard in UUID.vcf, a file rewritten only when its bytes change; "
      "the files it wrote are listed in DIR/.maillist-vdir, and one whose record is "
      "gone is removed, unless it was changed elsewhere; a record another card of the "
      "folder already holds is not written again; no other file is touched.");
  auto args = std::make_shared<ExportArgs>();
  cmd->add_option("--format", args->format, "csv, tsv, vcard, ldif or vdir (a folder, one vCard a file)")
      ->check(CLI::IsMember({"csv", "tsv", "vcard", "ldif", "vdir"}))
      ->capture_default_str();
  cmd->add_option("-o,--output", args->output, "the file to write (- for standard output)")
      ->type_name("FILE")
      ->capture_default_str();
  cmd->add_flag("--bom", args->bom, "begin with a UTF-8 byte order mark, for spreadsheet programs");
  cmd->add_flag("--split-csz", args->split_csz, "City, State, Zip and Country as four columns");
  cmd->add_flag("--no-formula-guard", args->no_formula_guard,
                "CSV and TSV: write cells that begin with = + - @ as they are, without the leading '");
  cmd->add_option("--encoding", args->encoding, "utf-8, or cp437 for the bytes as they are")
      ->check(CLI::IsMember({"utf-8", "cp437"}))
      ->capture_default_str();
  cmd->add_option("--sort", args->sort, "order as the menu's sort does: name or zip")
      ->check(CLI::IsMember({"name", "zip"}));
  cmd->add_option("--match", args->match, "only the records a search for KEY shows")->type_name("KEY");
  add_data_option(*cmd, args->data);
  cmd->callback([&context, args] { context.status = run_export(context, *args); });
}

}  // namespace maillist
