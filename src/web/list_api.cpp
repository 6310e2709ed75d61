// The list routes: parse, one core call, the result.
#include "web/list_api.h"

#include <cerrno>
#include <cstring>

#include "core/interchange/countries.h"
#include "core/interchange/duplicates.h"
#include "core/interchange/export.h"
#include "core/sort/sorted_rewrite.h"
#include "core/store/records.h"
#include "web/record_json.h"

namespace maillist::web {
namespace {

struct Download {
  ExportFormat format;
  const char* type;
  const char* name;
};

// The order must match kFormatNames: export_list finds a name there and uses the same index here.
// "vcard" is at 2 in both, which gives maillist.vcf.
constexpr Download kDownloads[] = {
    {ExportFormat::csv, "text/csv; charset=utf-8", "maillist.csv"},
    {ExportFormat::tsv, "text/tab-separated-values; charset=utf-8", "maillist.tsv"},
    {ExportFormat::vcard, "text/vcard; charset=utf-8", "maillist.vcf"},
    {ExportFormat::ldif, "text/x-ldif; charset=utf-8", "maillist.ldif"},
};
constexpr const char* kFormatNames[] = {"csv", "tsv", "vcard", "ldif"};

// The data file's records; false, with the answer made, when it cannot be
// read (a missing file is no records).
bool read_list(Context& context, httplib::Response& res, RecordList& records) {
  records = read_records(context.io, context.data);
  if (records.outcome == ReadOutcome::ok) return true;
  if (records.outcome == ReadOutcome::missing) {
    // A fresh list drops whatever the failed read left behind, so the callers see a count of zero
    // and go on as usual.
    records = RecordList{};
    return true;
  }
  send_error(res, 500, "cannot read " + context.data + ": " + std::strerror(errno));
  return false;
}

// The format is settled before the data file is touched, so an unknown name costs no read. The
// body is then built whole in memory and handed over at the end.
void export_list(Context& context, const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.has_param("format") ? req.get_param_value("format") : "csv";
  std::size_t k = 0;
  while (k < std::size(kFormatNames) && name != kFormatNames[k]) ++k;
  // The search stops at the array's size when no name matched; going on with that index would read
  // past kDownloads.
  if (k == std::size(kFormatNames)) return send_error(res, 400, "format is csv, tsv, vcard or ldif");
  RecordList records;
  if (!read_list(context, res, records)) return;
  // As `maillist export --format F` writes it, with the same defaults.
  ExportOptions options;
  options.format = kDownloads[k].format;
  const Countries countries = Countries::installed();
  // The options hold a pointer, not a copy, so the countries must outlive the exporter; being
  // declared before it, they are destroyed after it.
  options.countries = &countries;
  Exporter exporter(options);
  exporter.reserve(records.count());
  std::string body = exporter.begin();
  // Records are numbered from 1 for the exporter, while the list counts from 0. With no records
  // the body is just what begin() returned.
  for (std::size_t i = 0; i < records.count(); ++i) body += exporter.add(records.record(i), i + 1);
  res.set_header("Content-Disposition", std::string("attachment; filename=\"") + kDownloads[k].name + "\"");
  res.set_content(std::move(body), kDownloads[k].type);
}

void duplicates(Context& context, httplib::Response& res) {
  RecordList records;
  if (!read_list(context, res, records)) return;
  const Cp437Decoder decoder;
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  // Each group holds positions in the list, counted from 0, so the list must stay unchanged while
  // the groups are turned into JSON. Adding 1 gives the number that /api/records/N takes.
  for (const auto& group : group_duplicates(records.bytes.data(), records.count())) {
    nlohmann::ordered_json members = nlohmann::ordered_json::array();
    for (std::size_t k : group) members.push_back(record_json(records.record(k), k + 1, decoder));
    groups.push_back(std::move(members));
  }
  send_json(res, {{"groups", std::move(groups)}});
}

void sort(Context& context, const httplib::Request& req, httplib::Response& res) {
  // A missing parameter reads as an empty string and is refused like any other unknown order.
  const std::string by = req.get_param_value("by");
  if (by != "name" && by != "zip") return send_error(res, 400, "by is name or zip");
  LockWaiting waiting;
  waiting.limit = kWriteWait;
  const SortResult r = sort_data_file(context.io, context.data, by == "zip" ? SortField::zip : SortField::name, waiting);
  // The index is dropped whatever the outcome, before any return. After a sort the records stand
  // at other positions, and a search over the old index would point at the wrong ones.
  context.index.forget();
  using Outcome = SortResult::Outcome;
  // There is no default, so that a compiler that warns about unhandled enumerators can point at an
  // outcome added later. The three file errors share the answer below, which uses r.error.
  switch (r.outcome) {
    case Outcome::done: return send_json(res, {{"sorted", by}});
    case Outcome::missing: return send_error(res, 404, "there is no data file");
    case Outcome::busy: return send_error(res, 503, "the list is busy");
    case Outcome::interrupted: return send_error(res, 503, "the server is stopping");
    case Outcome::cannot_open:
    case Outcome::cannot_create:
    case Outcome::cannot_write: break;
  }
  send_error(res, 500, "cannot sort " + context.data + ": " + std::strerror(r.error) + "; it is as it was");
}

}  // namespace

void add_list_routes(BoundedServer& server, Context& context) {
  server.Get("/api/export", [&context](const httplib::Request& req, httplib::Response& res) {
    export_list(context, req, res);
  });
  server.Get("/api/duplicates", [&context](const httplib::Request&, httplib::Response& res) {
    duplicates(context, res);
  });
  server.Post("/api/sort", [&context](const httplib::Request& req, httplib::Response& res) { sort(context, req, res); });
}

}  // namespace maillist::web
