// maillist export --format vdir: the list beside an address book's folder.
#include "cli/vdir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/transfer.h"
#include "core/interchange/countries.h"
#include "core/interchange/vdir.h"
#include "core/search/selection.h"
#include "core/sort/sort_keys.h"
#include "core/store/paths.h"
#include "core/store/signal_hold.h"

namespace maillist {
namespace {

constexpr const char* kCommand = "export";

}  // namespace

// Refusals come before create_directories, so a wrong `dir` is turned down before any folder is
// made. The chosen records are then packed end to end, kRecordSize bytes each, for export_vdir,
// and its counts become the report lines and the exit status.
int export_to_vdir(CliContext& context, const std::string& dir, const std::string& data,
                   const std::optional<std::string>& match, const std::string& sort) {
  if (dir == "-") {
    report(context, kCommand, "--format vdir: -o DIR is required, the folder to keep in step");
    return kStatusUsage;
  }
  RecordList records;
  if (!read_data(context, kCommand, data, false, records)) return kStatusFailed;
  // Tested before the folder check below, which would otherwise refuse a plain data file with the
  // less helpful "not a folder".
  if (is_the_data_file(context.io, dir, data)) {
    report(context, kCommand, "-o " + dir + ": that is the data file; a vdir is a folder of its own");
    return kStatusFailed;
  }
  struct stat st;
  // A stat that fails is let through: a folder not there yet is made below, and other trouble
  // shows up there too.
  if (context.io.stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    report(context, kCommand, "-o " + dir + ": not a folder; a vdir is a folder of vCards");
    return kStatusFailed;
  }
  std::error_code error;
  // With an error_code this reports failure without throwing; a folder that already exists is no
  // error, so `error` is tested and not the returned bool.
  std::filesystem::create_directories(dir, error);
  if (error || !is_folder(context.io, dir)) {
    report(context, kCommand, "-o " + dir + ": " + (error ? error.message() : std::string("not a folder")));
    return kStatusFailed;
  }

  // Any `sort` other than "name" or "zip" leaves this empty, and the records keep the order
  // match_records gives.
  std::optional<SortField> order;
  if (sort == "name") order = SortField::name;
  if (sort == "zip") order = SortField::zip;
  std::vector<std::size_t> chosen = match_records(records, match);
  if (order) chosen = order_records(records, std::move(chosen), *order);
  std::vector<std::uint8_t> bytes;
  // With every record chosen and no sort, the whole buffer is moved instead of copied, so
  // `records` must not be read after this. Otherwise 3 chosen records make 3 * kRecordSize bytes,
  // which the division in the export_vdir call turns back into a count of 3.
  if (chosen.size() == records.count() && !order) {
    bytes = std::move(records.bytes);
  } else {
    bytes.reserve(chosen.size() * kRecordSize);
    for (std::size_t i : chosen) bytes.insert(bytes.end(), records.record(i), records.record(i) + kRecordSize);
  }

  // `home` keeps a pointer to this, so it must stay alive until export_vdir returns.
  const Countries countries = Countries::installed();
  const HomeCountry home{"US", &countries};
  // An ending signal waits until the file being written is in place and listed.
  SignalHold hold;
  const VdirExport r = export_vdir(context.io, dir, bytes.data(), bytes.size() / kRecordSize, home);
  // Listed before the outcome is looked at, so these names are reported even when the export
  // failed or was interrupted.
  for (const std::string& name : r.edited)
    report(context, kCommand, name + ": changed since this program wrote it (elsewhere); left as it is");
  if (r.outcome == VdirExport::Outcome::failed) {
    report(context, kCommand, r.message);
    report(context, kCommand, count_of(r.written, "file written", "files written") + " before it failed");
    return kStatusFailed;
  }
  if (r.held > 0)
    report(context, kCommand,
           count_of(r.held, "record the folder holds as another card, not written again",
                    "records the folder holds as other cards, not written again"));
  if (r.blank > 0) report(context, kCommand, count_of(r.blank, "blank record left out", "blank records left out"));
  if (r.unparsed > 0)
    report(context, kCommand,
           count_of(r.unparsed, "City-State-Zip line", "City-State-Zip lines") +
               " could not be taken apart and went whole into LABEL");
  // An interrupted run gets this summary too, with the counts reached so far; a failed one has
  // already returned.
  report(context, kCommand,
         dir + ": " + count_of(r.written, "file written", "files written") + ", " +
             count_of(r.unchanged, "left as it was", "left as they were") + ", " +
             count_of(r.removed, "removed", "removed"));
  if (r.outcome == VdirExport::Outcome::interrupted) {
    report(context, kCommand, "interrupted; the files written so far are in place and listed");
    return kStatusSignal + hold.take();
  }
  return 0;
}

}  // namespace maillist
