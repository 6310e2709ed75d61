// Program start and end.  However the program ends, the files are closed,
// the terminal is given back and the last screen is printed below the shell
// prompt's line, so it stays visible after exit.
#include "screens/app.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "console/signals.h"
#include "console/terminal.h"
#include "screens/session.h"

namespace maillist {
namespace {

bool write_all(std::FILE* f, const std::string& s) {
  return std::fwrite(s.data(), 1, s.size(), f) == s.size() && std::fflush(f) == 0;
}

}  // namespace

int run_interactive() {
  prepare_signals();
  Screen screen;
  PosixIo io;
  std::optional<TerminalSession> session;
  std::unique_ptr<Keyboard> keyboard;
  if (isatty(STDIN_FILENO)) {
    if (auto refusal = terminal_refusal()) {
      std::fprintf(stderr, "%s\n", refusal->c_str());
      return 1;
    }
    session.emplace();
    keyboard = std::make_unique<TerminalKeyboard>(*session);
  } else {
    keyboard = std::make_unique<StreamKeyboard>(STDIN_FILENO);
  }
  Console console(screen, *keyboard);

  SessionResult result;
  {
    Program p(console, io);
    result = run_session(p);
  }
  int status = result.status;

  if (session) {
    session->render(screen);
    session->end();
  }
  // Through a pipe the final screen is 25 lines; on a terminal its trailing
  // blank rows are left out, so the shell prompt follows the last text
  // without scrolling the top rows away.
  std::string last = screen.text();
  if (session) {
    while (last.size() >= 2 && last[last.size() - 2] == '\n') last.pop_back();
    if (last == "\n") last.clear();
  }
  if (!write_all(stdout, last) && status == 0) status = 1;
  if (result.how == SessionEnd::input_ended) std::fputs("maillist: input ended before Exit was chosen\n", stderr);
  return status;
}

}  // namespace maillist
