// The labels routes.
#include "web/labels_api.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "web/child_run.h"
#include "web/record_json.h"

namespace maillist::web {
namespace {

// The subcommand's report, or what to say when it said nothing.
std::string message_of(const ChildRun& run) {
  // The report text comes first; the fixed sentence stands in only when it is empty, so an error
  // answer built from this is never blank.
  std::string text = report_of(run, "labels");
  return text.empty() ? "the labels could not be made" : text;
}

// The options of `maillist labels` that the query gives; false, with 400
// answered, for a value the page may not pass on.
bool labels_options(Context& context, const httplib::Request& req, httplib::Response& res,
                    std::vector<std::string>& args) {
  // The list is assigned, not appended to, so whatever the caller had in it is dropped. Callers
  // add their own format, output or print options after this returns.
  args = {"labels", "--data=" + context.data};
  struct Option {
    const char* param;
    const char* option;
  };
  constexpr Option kOptions[] = {{"template", "--template"},   {"envelope", "--envelope"}, {"return_address", "--return-address"},
                                 {"match", "--match"},         {"first", "--first"},       {"copies", "--copies"},
                                 {"printer", "--printer"}};
  // Only the parameters in the table are looked at; another one in the query is ignored without an
  // error.
  for (const Option& o : kOptions) {
    if (!req.has_param(o.param)) continue;
    const std::string value = req.get_param_value(o.param);
    // A product by its name: never a file of this machine.
    if (std::string_view(o.param) == "template" && value.find('/') != std::string::npos)
      return send_error(res, 400, "template names a product of the library, not a file"), false;
    // A program's argument ends at its first NUL, so the rest of such a value could not reach the
    // subcommand.
    if (value.find('\0') != std::string::npos) return send_error(res, 400, std::string(o.param) + " holds a NUL"), false;
    // An empty value counts as not given: first=&copies=2 passes --copies=2 alone. Option and
    // value form one argument, so a value that begins with a dash stays a value.
    if (!value.empty()) args.push_back(std::string(o.option) + "=" + value);
  }
  return true;
}

// Callers come here when the run did not finish or ended with a nonzero status. Without a finished
// run the status and report are not consulted, and a fixed message goes out.
void send_failure(httplib::Response& res, const ChildRun& run) {
  if (!run.ran) return send_error(res, 500, "the labels took too long or could not be made");
  // A usage error names the option: the page asked for something that is not there.
  send_error(res, run.status == 2 ? 400 : 500, message_of(run));
}

// The PDF is taken from the subcommand's standard output (-o -) and held whole in memory. The
// headers are set only after the status is checked, so a failure is answered as an error and not
// as a PDF.
void labels_pdf(Context& context, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> args;
  if (!labels_options(context, req, res, args)) return;
  args.insert(args.end(), {"--format=pdf", "-o", "-"});
  const ChildRun run = run_self(args);
  if (!run.ran || run.status != 0) return send_failure(res, run);
  res.set_header("Content-Disposition", "inline; filename=\"labels.pdf\"");
  res.set_content(run.out, "application/pdf");
}

// The subcommand writes its PNG files to a temporary folder; the one for the page asked for is
// read into memory and the folder removed before the answer is chosen.
void labels_png(Context& context, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> args;
  if (!labels_options(context, req, res, args)) return;
  // Without the parameter the page is 1. Text such as "2x" gives nullopt and "0" gives zero, and
  // both are refused below, before a folder is made.
  const std::optional<std::size_t> page = req.has_param("page") ? parse_count(req.get_param_value("page")) : 1;
  if (!page || *page < 1) return send_error(res, 400, "page is a number from 1");
  // The pages go to a folder of the server's own, made for this request and removed with it.
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // mkdtemp overwrites the six X in place, so this must be a writable string; afterwards it holds
  // the real folder name. If the temporary directory was not found, the test of ec below stops
  // before mkdtemp is called.
  std::string dir = base / "maillist-labels-XXXXXX";
  if (ec || ::mkdtemp(dir.data()) == nullptr) return send_error(res, 500, "cannot make a folder for the preview");
  args.insert(args.end(), {"--format=png", "--dpi=96", "-o", dir + "/sheet.png"});
  const ChildRun run = run_self(args);
  std::string bytes;
  bool found = false;
  if (run.ran && run.status == 0) {
    // Page 3 is looked for as sheet-3.png only. Page 1 is looked for as sheet-1.png and then as
    // sheet.png, so an unnumbered file can answer for the first page but for no other.
    for (const std::string& name : {"/sheet-" + std::to_string(*page) + ".png", std::string("/sheet.png")}) {
      if (name == "/sheet.png" && *page != 1) continue;
      std::ifstream in(dir + name, std::ios::binary);
      if (!in) continue;
      std::ostringstream all;
      all << in.rdbuf();
      bytes = all.str();
      found = true;
      break;
    }
  }
  // This stands before the returns below so that each of them leaves no folder behind; the image
  // is already in bytes. With ec given, a failed removal does not throw and does not spoil the
  // answer.
  std::filesystem::remove_all(dir, ec);
  // The run is checked before found, or a failed run would be answered as a page that does not
  // exist.
  if (!run.ran || run.status != 0) return send_failure(res, run);
  if (!found) return send_error(res, 404, "there is no page " + std::to_string(*page));
  res.set_content(bytes, "image/png");
}

// The products the library holds, as --list-templates lists them.
void templates(const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> args = {"labels", "--list-templates"};
  if (req.has_param("q") && !req.get_param_value("q").empty()) args.push_back(req.get_param_value("q"));
  const ChildRun run = run_self(args);
  if (!run.ran || run.status != 0) return send_failure(res, run);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::istringstream lines(run.out);
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {
      header = false;
      continue;
    }
    // The columns stand two blanks or more apart.
    std::vector<std::string> columns;
    // Single blanks stay inside a column: "T1  A4  21  60 x 40 mm  Address" splits into five, the
    // fourth being "60 x 40 mm". When only blanks follow, the next start is npos and the loop
    // ends.
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t gap = line.find("  ", at);
      columns.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
      if (gap == std::string::npos) break;
      at = line.find_first_not_of(' ', gap);
    }
    // A line with fewer than five columns, an empty one included, is skipped, so the indexes below
    // are in range.
    if (columns.size() < 5) continue;
    list.push_back({{"template", columns[0]}, {"paper", columns[1]}, {"labels", columns[2]}, {"size", columns[3]},
                    {"description", columns[4]}});
  }
  send_json(res, {{"templates", std::move(list)}});
}

// The CUPS printers, as --list-printers lists them: NAME, " (default)" after the default.
void printers(httplib::Response& res) {
  const ChildRun run = run_self({"labels", "--list-printers"});
  if (!run.ran) return send_failure(res, run);
  // No scheduler: the page can still make the PDF, only not print it.
  if (run.status != 0) return send_error(res, 503, message_of(run));
  constexpr std::string_view kDefault = " (default)";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // "Office (default)" has 16 characters; cutting the 10 of the mark leaves "Office" with
    // default true.
    const bool is_default = line.ends_with(kDefault);
    if (is_default) line.resize(line.size() - kDefault.size());
    if (!line.empty()) list.push_back({{"name", line}, {"default", is_default}});
  }
  send_json(res, {{"printers", std::move(list)}});
}

void print(Context& context, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> args;
  if (!labels_options(context, req, res, args)) return;
  args.push_back("--print");
  const ChildRun run = run_self(args);
  if (!run.ran || run.status != 0) return send_failure(res, run);
  send_json(res, {{"printed", true}, {"report", message_of(run)}});
}

}  // namespace

// The handlers keep a reference to the context, so it must live as long as the server answers
// requests.
void add_labels_routes(BoundedServer& server, Context& context) {
  server.Get("/api/labels.pdf", [&context](const httplib::Request& req, httplib::Response& res) {
    labels_pdf(context, req, res);
  });
  server.Get("/api/labels.png", [&context](const httplib::Request& req, httplib::Response& res) {
    labels_png(context, req, res);
  });
  server.Get("/api/templates", [](const httplib::Request& req, httplib::Response& res) { templates(req, res); });
  server.Get("/api/printers", [](const httplib::Request&, httplib::Response& res) { printers(res); });
  server.Post("/api/print", [&context](const httplib::Request& req, httplib::Response& res) { print(context, req, res); });
}

}  // namespace maillist::web
