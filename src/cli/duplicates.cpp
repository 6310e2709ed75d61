// maillist duplicates: the groups of records that are probably the same
// address, and with --remove the exact repeats dropped from MAILDAT.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/context.h"
#include "cli/transfer.h"
#include "core/interchange/duplicates.h"
#include "core/interchange/export.h"
#include "core/store/signal_hold.h"

namespace maillist {
namespace {

constexpr const char* kCommand = "duplicates";

// The initial values are the defaults: an option left off the command line leaves its field as set
// here.
struct DuplicatesArgs {
  std::string format = "text";
  bool remove = false;
  bool dry_run = false;
  double wait = 30;
  std::string data = kDataFileName;
};

// The record's name as UTF-8, or its company when it has no name.
std::string shown_name(const Cp437Decoder& decoder, const std::uint8_t* record) {
  // The company stands in only when the name field is empty.
  std::string_view bytes = field_bytes(record, FieldId::name);
  if (bytes.empty()) bytes = field_bytes(record, FieldId::company);
  std::string text;
  decoder.append(text, bytes);
  return text;
}

// Groups hold record indexes from 0, while both reports print numbers from 1. Once a write fails,
// `ok` stays false and stops the later writes.
int list_groups(CliContext& context, const DuplicatesArgs& args, const RecordList& records) {
  const auto groups = group_duplicates(records.bytes.data(), records.count());
  Output out(context, "-");
  bool ok = out.open();
  if (args.format == "csv") {
    Exporter exporter({});
    // The two extra columns go before the exporter's own header, and each row below gets the same
    // two in front. A first group of indexes 2 and 6 gives rows that begin 1,3, and 1,7,.
    ok = ok && out.write("Group,Record," + exporter.begin());
    for (std::size_t g = 0; ok && g < groups.size(); ++g)
      for (std::size_t k : groups[g])
        ok = ok && out.write(std::to_string(g + 1) + "," + std::to_string(k + 1) + ",") &&
             out.write(exporter.add(records.record(k)));
  } else {
    Cp437Decoder decoder;
    for (const auto& group : groups) {
      std::string line;
      for (std::size_t k : group) {
        if (!line.empty()) line += ' ';
        line += std::to_string(k + 1);
      }
      // The same group reads "3 7: " and then the name of record 3, its front member.
      ok = ok && out.write(line + ": " + shown_name(decoder, records.record(group.front())) + "\n");
    }
  }
  // close() stands first in the test so that it runs even after a failed write.
  if (!out.close() || !ok) {
    report(context, kCommand, out.error());
    return kStatusFailed;
  }
  return 0;
}

// `repeats` is shared by the steps here: the dry run or `prepare` fills it, then the listing,
// `write` and the final count read it.
int remove_repeats(CliContext& context, const DuplicatesArgs& args) {
  std::vector<std::size_t> repeats;
  auto list = [&](const RecordList& records) {
    Cp437Decoder decoder;
    Output out(context, "-");
    bool ok = out.open();
    for (std::size_t k : repeats) ok = ok && out.write(std::to_string(k + 1) + ": " + shown_name(decoder, records.record(k)) + "\n");
    if (!out.close() || !ok) report(context, kCommand, out.error());
  };
  // The dry run ends before the signal hold and the replacement, so it only reads the data file.
  if (args.dry_run) {
    RecordList records;
    if (!read_data(context, kCommand, args.data, false, records)) return kStatusFailed;
    repeats = exact_repeats(records.bytes.data(), records.count());
    list(records);
    report(context, kCommand,
           count_of(repeats.size(), "record", "records") + " would be dropped; dry run: " + args.data +
               " was not changed");
    return 0;
  }
  DataChange change;
  // The repeats are worked out from the records handed in here, the list being replaced, and not
  // from an earlier reading. False means that there is nothing to drop.
  change.prepare = [&](const RecordList& records) {
    repeats = exact_repeats(records.bytes.data(), records.count());
    return !repeats.empty();
  };
  // Copies what lies between the repeats, whose indexes must ascend. With 6 records and repeats 2
  // and 3, it puts records 0 and 1, skips an empty run at 3, then puts 4 and 5. A put that answers
  // false ends the copying.
  change.write = [&](const RecordList& records, const DataChange::Put& put) {
    // The records between two repeats go in one put.
    std::size_t from = 0;
    for (std::size_t k : repeats) {
      if (k > from && !put(records.record(from), k - from)) return true;
      from = k + 1;
    }
    if (from < records.count()) (void)put(records.record(from), records.count() - from);
    return true;
  };
  // The hold begins before the replacement and lasts until the function returns, so that a signal
  // that comes meanwhile can be asked for below.
  SignalHold hold;
  ReplaceResult r = replace_data(context, args.data, false, args.wait, change);
  // A run that did not finish while a signal waits counts as interrupted, whatever other outcome
  // it had. A finished one goes on, since the file has already changed.
  if (r.outcome == ReplaceResult::Outcome::interrupted || (r.outcome != ReplaceResult::Outcome::done && hold.pending())) {
    report(context, kCommand, "interrupted; " + args.data + " is as it was");
    return kStatusSignal + hold.take();
  }
  if (r.outcome != ReplaceResult::Outcome::done && r.outcome != ReplaceResult::Outcome::unchanged) {
    report(context, kCommand, describe(context, r, args.data));
    return kStatusFailed;
  }
  // Only a finished replacement dropped anything; an unchanged file reports 0.
  const std::size_t dropped = r.outcome == ReplaceResult::Outcome::done ? repeats.size() : 0;
  report(context, kCommand, "dropped " + count_of(dropped, "record", "records") + " that repeated an earlier one");
  // The work is done and reported, but the exit status still tells of the signal that waited.
  if (int sig = hold.take()) return kStatusSignal + sig;
  return 0;
}

// --dry-run matters only on the --remove path, and the option's own rule below refuses it alone.
int run_duplicates(CliContext& context, const DuplicatesArgs& args) {
  if (args.remove) return remove_repeats(context, args);
  RecordList records;
  if (!read_data(context, kCommand, args.data, false, records)) return kStatusFailed;
  return list_groups(context, args, records);
}

}  // namespace

void add_duplicates_command(CLI::App& app, CliContext& context) {
  CLI::App* cmd = app.add_subcommand("duplicates", "List the groups of records that are probably the same address");
  cmd->footer(
      "Two records group when, with case, punctuation, blanks and the common street "
      "words (St/Street, Ave/Avenue, N/North ...) folded, their names are equal and so "
      "are their streets, or their names are equal and so are the digits of their "
      "phones (not empty); a record that groups with two others puts them in one group. "
      "Equal City-State-Zip lines alone are no evidence. The text report is one line a "
      "group: the record numbers, then \": \" and the first record's name. --remove keeps "
      "the first of records equal in all five fields (blanks and case ignored) and "
      "drops the rest, replacing MAILDAT as the sort does.");
  // Shared because the parser fills the fields and runs the callback after this function has
  // returned; the callback's copy of the pointer keeps them alive.
  auto args = std::make_shared<DuplicatesArgs>();
  cmd->add_option("--format", args->format, "text or csv")
      ->check(CLI::IsMember({"text", "csv"}))
      ->capture_default_str();
  CLI::Option* remove = cmd->add_flag("--remove", args->remove, "drop the exact repeats from the data file");
  cmd->add_flag("--dry-run", args->dry_run, "with --remove: list the records it would drop, write nothing")
      ->needs(remove);
  add_wait_option(*cmd, args->wait);
  add_data_option(*cmd, args->data);
  cmd->callback([&context, args] { context.status = run_duplicates(context, *args); });
}

}  // namespace maillist
