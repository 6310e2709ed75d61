// The labels routes.
#include "web/labels_api.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "web/record_json.h"

extern char** environ;

namespace maillist::web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLabelsTime = std::chrono::seconds(120);
constexpr std::size_t kMostOutput = std::size_t{256} << 20;

struct LabelsRun {
  bool ran = false;  // the program ran to its end in time
  int status = -1;
  std::string out, err;
};

// Runs this executable with `args`; its standard output and error kept.
LabelsRun run_self(const std::vector<std::string>& args) {
  LabelsRun run;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> all = {"maillist"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  const Clock::time_point deadline = Clock::now() + kLabelsTime;
  bool out_open = true, err_open = true, too_much = false;
  while ((out_open || err_open) && Clock::now() < deadline && !too_much) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 1000) <= 0) continue;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(i == 0 ? out[0] : err[0], buf, sizeof buf);
      if (n <= 0) (i == 0 ? out_open : err_open) = false;
      else (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
    }
    too_much = run.out.size() + run.err.size() > kMostOutput;
  }
  ::close(out[0]);
  ::close(err[0]);
  if (out_open || err_open) ::kill(pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  run.ran = !out_open && !err_open && WIFEXITED(st);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

// The subcommand's report, without its "maillist labels: " prefixes.
std::string message_of(const LabelsRun& run) {
  std::string text = run.err;
  for (std::size_t at; (at = text.find("maillist labels: ")) != std::string::npos;) text.erase(at, 17);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "the labels could not be made" : text;
}

// The options of `maillist labels` that the query gives; false, with 400
// answered, for a value the page may not pass on.
bool labels_options(Context& context, const httplib::Request& req, httplib::Response& res,
                    std::vector<std::string>& args) {
  args = {"labels", "--data=" + context.data};
  struct Option {
    const char* param;
    const char* option;
  };
  constexpr Option kOptions[] = {{"template", "--template"},   {"envelope", "--envelope"}, {"return_address", "--return-address"},
                                 {"match", "--match"},         {"first", "--first"},       {"copies", "--copies"},
                                 {"printer", "--printer"}};
  for (const Option& o : kOptions) {
    if (!req.has_param(o.param)) continue;
    const std::string value = req.get_param_value(o.param);
    // A product by its name: never a file of this machine.
    if (std::string_view(o.param) == "template" && value.find('/') != std::string::npos)
      return send_error(res, 400, "template names a product of the library, not a file"), false;
    if (value.find('\0') != std::string::npos) return send_error(res, 400, std::string(o.param) + " holds a NUL"), false;
    if (!value.empty()) args.push_back(std::string(o.option) + "=" + value);
  }
  return true;
}

void send_failure(httplib::Response& res, const LabelsRun& run) {
  if (!run.ran) return send_error(res, 500, "the labels took too long or could not be made");
  // A usage error names the option: the page asked for something that is not there.
  send_error(res, run.status == 2 ? 400 : 500, message_of(run));
}

void labels_pdf(Context& context, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> args;
  if (!labels_options(context, req, res, args)) return;
  args.insert(args.end(), {"--format=pdf", "-o", "-"});
  const LabelsRun run = run_self(args);
  if (!run.ran || run.status != 0) return send_failure(res, run);
  res.set_header("Content-Disposition", "inline; filename=\"labels.pdf\"");
  res.set_content(run.out, "application/pdf");
}

void labels_png(Context& context, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> args;
  if (!labels_options(context, req, res, args)) return;
  const std::optional<std::size_t> page = req.has_param("page") ? parse_count(req.get_param_value("page")) : 1;
  if (!page || *page < 1) return send_error(res, 400, "page is a number from 1");
  // The pages go to a folder of the server's own, made for this request and removed with it.
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::string dir = base / "maillist-labels-XXXXXX";
  if (ec || ::mkdtemp(dir.data()) == nullptr) return send_error(res, 500, "cannot make a folder for the preview");
  args.insert(args.end(), {"--format=png", "--dpi=96", "-o", dir + "/sheet.png"});
  const LabelsRun run = run_self(args);
  std::string bytes;
  bool found = false;
  if (run.ran && run.status == 0) {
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
  std::filesystem::remove_all(dir, ec);
  if (!run.ran || run.status != 0) return send_failure(res, run);
  if (!found) return send_error(res, 404, "there is no page " + std::to_string(*page));
  res.set_content(bytes, "image/png");
}

// The products the library holds, as --list-templates lists them.
void templates(const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> args = {"labels", "--list-templates"};
  if (req.has_param("q") && !req.get_param_value("q").empty()) args.push_back(req.get_param_value("q"));
  const LabelsRun run = run_self(args);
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
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t gap = line.find("  ", at);
      columns.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
      if (gap == std::string::npos) break;
      at = line.find_first_not_of(' ', gap);
    }
    if (columns.size() < 5) continue;
    list.push_back({{"template", columns[0]}, {"paper", columns[1]}, {"labels", columns[2]}, {"size", columns[3]},
                    {"description", columns[4]}});
  }
  send_json(res, {{"templates", std::move(list)}});
}

void print(Context& context, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> args;
  if (!labels_options(context, req, res, args)) return;
  args.push_back("--print");
  const LabelsRun run = run_self(args);
  if (!run.ran || run.status != 0) return send_failure(res, run);
  send_json(res, {{"printed", true}, {"report", message_of(run)}});
}

}  // namespace

void add_labels_routes(BoundedServer& server, Context& context) {
  server.Get("/api/labels.pdf", [&context](const httplib::Request& req, httplib::Response& res) {
    labels_pdf(context, req, res);
  });
  server.Get("/api/labels.png", [&context](const httplib::Request& req, httplib::Response& res) {
    labels_png(context, req, res);
  });
  server.Get("/api/templates", [](const httplib::Request& req, httplib::Response& res) { templates(req, res); });
  server.Post("/api/print", [&context](const httplib::Request& req, httplib::Response& res) { print(context, req, res); });
}

}  // namespace maillist::web
