// maillist serve: the web page's server, started from the command line.
// The address with its token is the first line on standard output, flushed
// before the first request is taken; the report goes to standard error.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <memory>

#include "cli/context.h"
#include "cli/transfer.h"
#include "web/child_run.h"
#include "web/server.h"

extern char** environ;

namespace maillist {
namespace {

struct ServeArgs {
  int port = web::kDefaultPort;
  std::string data = kDataFileName;
  bool open = false;
};

// Opens `url` in the user's browser with xdg-open, where there is one.
void open_in_browser(CliContext& context, const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The browser's opener must not inherit the blocked ending signals.
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  const int r = web::spawn_with_signals_open(pid, "xdg-open", true, actions, const_cast<char* const*>(argv));
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) report(context, "serve", "cannot run xdg-open: open the address above in a browser");
}

int run_serve(CliContext& context, const ServeArgs& args) {
  web::ServeOptions options;
  options.port = args.port;
  options.data = args.data;
  web::ServeResult result = web::serve(context.io, options, [&](const std::string& url) {
    std::fprintf(context.out, "%s\n", url.c_str());
    std::fflush(context.out);
    if (args.open) open_in_browser(context, url);
  });
  if (result.outcome == web::ServeResult::Outcome::stopped) return 0;
  report(context, "serve", result.message);
  return kStatusFailed;
}

}  // namespace

void add_serve_command(CLI::App& app, CliContext& context) {
  CLI::App* cmd = app.add_subcommand("serve", "Show the list on a web page on this machine");
  cmd->footer(
      "Listens on 127.0.0.1 (and [::1] where the machine has IPv6) alone and prints "
      "the page's address with a fresh token, http://127.0.0.1:PORT/?token=TOKEN, as "
      "the first line on standard output. Only a browser that opened that address may "
      "read the list, and only the page's own script may change it. To use it from "
      "another machine, forward the port through SSH: ssh -L 8463:127.0.0.1:8463 HOST. "
      "SIGINT or SIGTERM ends it once the requests under way are answered.");
  auto args = std::make_shared<ServeArgs>();
  cmd->add_option("--port", args->port, "the port to listen on (0: a free one)")
      ->check(CLI::Range(0, 65535))
      ->type_name("N")
      ->capture_default_str();
  add_data_option(*cmd, args->data);
  cmd->add_flag("--open", args->open, "open the page in the browser with xdg-open");
  cmd->callback([&context, args] { context.status = run_serve(context, *args); });
}

}  // namespace maillist
