// The import route.
#include "web/import_api.h"

#include <sstream>

#include "core/interchange/csv.h"
#include "core/store/data_open.h"
#include "web/child_run.h"

namespace maillist::web {
namespace {

// The report's lines.
nlohmann::ordered_json report_lines(const ChildRun& run) {
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  std::istringstream in(report_of(run, "import"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The records a dry run would store, from the CSV it writes (the export's
// columns), numbered after the records the list holds now.
nlohmann::ordered_json would_be(const std::string& csv, std::size_t first) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  CsvParser parser(',');
  parser.take_off_formula_guards();
  bool header = true;
  (void)parser.rows(csv, 0, csv.size(), true, [&](const CsvRowView& row) {
    // The first row is the header: it is skipped and not counted, so the first record gets the
    // index `first`.
    if (std::exchange(header, false)) return true;
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    r["index"] = first + records.size();
    // A row with too few fields gets empty strings for the rest, so each record has every key.
    for (std::size_t i = 0; i < kFields.size(); ++i)
      r[std::string(kFields[i].name)] = i < row.fields.size() ? std::string(row.fields[i]) : std::string();
    records.push_back(std::move(r));
    return true;
  });
  return records;
}

std::size_t records_now(Context& context) {
  DataFile file;
  if (open_data_for_reading(context.io, file, context.data.c_str()) != OpenOutcome::opened) return 0;
  // Rounds up, so a partial record at the end counts as one: with records of 100 bytes, 250 bytes
  // would give 3.
  return static_cast<std::size_t>((file.length() + kRecordSize - 1) / kRecordSize);
}

void import(Context& context, const httplib::Request& req, httplib::Response& res) {
  // The "-" makes the child read the request's body from its standard input. Each value is joined
  // to its option by '=', so one that begins with dashes stays a value.
  std::vector<std::string> args = {"import", "-", "--data=" + context.data, "--wait=10"};
  // Only "1" counts: with dry_run=true the import is a real one.
  const bool dry_run = req.get_param_value("dry_run") == "1";
  if (req.has_param("encoding")) args.push_back("--encoding=" + req.get_param_value("encoding"));
  if (req.has_param("home_country")) args.push_back("--home-country=" + req.get_param_value("home_country"));
  if (req.get_param_value("skip_bad") == "1") args.push_back("--skip-bad");
  for (std::size_t i = 0, n = req.get_param_value_count("map"); i < n; ++i)
    args.push_back("--map=" + req.get_param_value("map", i));
  if (dry_run) args.push_back("--dry-run");
  // Counted before the child runs, while the file lacks the new records: a list of 10 gives 11.
  const std::size_t first = records_now(context) + 1;
  const ChildRun run = run_self(args, req.body);
  // Done before the outcome is looked at, because a run that failed may still have changed the
  // file.
  context.index.forget();
  if (!run.ran) return send_error(res, 500, "the import took too long or could not be run; nothing was imported");
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  if (dry_run) answer["records"] = would_be(run.out, first);
  answer["report"] = report_lines(run);
  // 0: done; 65: rows or the file refused (with --skip-bad the good rows are in).
  if (run.status == 0 || (run.status == 65 && (dry_run || req.get_param_value("skip_bad") == "1")))
    return send_json(res, answer);
  const std::string report = report_of(run, "import");
  // Status 1 has several causes, and only the words "still has" in the report mark a busy list; if
  // the child's wording changes, the answer turns from 503 into 500.
  answer["error"] = run.status == 1 && report.find("still has") != std::string::npos ? "the list is busy" : report;
  // A refused file or row (65) and status 2 give 400, a busy list 503, anything else 500.
  send_json(res, answer, run.status == 65 || run.status == 2 ? 400 : run.status == 1 && answer["error"] == "the list is busy" ? 503 : 500);
}

}  // namespace

void add_import_routes(BoundedServer& server, Context& context) {
  // The handler keeps a reference, so the context must outlive the server's use of this route.
  server.Post("/api/import", [&context](const httplib::Request& req, httplib::Response& res) {
    import(context, req, res);
  });
}

}  // namespace maillist::web
