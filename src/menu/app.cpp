// Program start and end.  However the program ends, the files are closed,
// the terminal is given back and the last screen is printed below the shell
// prompt's line, so it stays visible after exit.
#include "menu/app.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "console/ending.h"
#include "console/signals.h"
#include "console/terminal.h"
#include "menu/main_menu.h"
#include "program.h"

namespace maillist {
namespace {

constexpr const char* kUsage =
    "Usage: maillist\n"
    "A mailing-list manager for the 80 x 25 text screen: search, review, create,\n"
    "edit, sort and print address labels from a numbered menu.\n"
    "\n"
    "It takes no arguments and works on files in the current directory:\n"
    "  MAILDAT      the address list, 128-byte records (created by menu choice 3)\n"
    "  MAILDAT.LST  the labels, when menu choice 4 is told to print to the file\n"
    "  prn          the printer: labels are appended to it (a file, a symlink to\n"
    "               the printer device, or a FIFO that a spooler reads)\n"
    "  temp         the sorted copy, while a sort runs\n"
    "\n"
    "When standard input is not a terminal, the keys are read from it, one byte\n"
    "a key (a line feed is Enter), and the final screen is printed on standard\n"
    "output at the end; for example: printf '4\\ny\\n6\\n' | maillist\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

bool write_all(std::FILE* f, const std::string& s) {
  return std::fwrite(s.data(), 1, s.size(), f) == s.size() && std::fflush(f) == 0;
}

}  // namespace

int run_program(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("maillist %s\n", kVersion);
      return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }

  prepare_signals();
  Screen screen;
  PosixIo io;
  std::optional<TerminalSession> session;
  std::unique_ptr<Keyboard> keyboard;
  if (isatty(STDIN_FILENO)) {
    session.emplace();
    keyboard = std::make_unique<TerminalKeyboard>(*session);
  } else {
    keyboard = std::make_unique<StreamKeyboard>(STDIN_FILENO);
  }
  Console console(screen, *keyboard);

  int status = 0;
  const char* complaint = nullptr;
  {
    Program p(console, io);
    try {
      main_menu(p);
    } catch (const ProgramExit& e) {
      status = e.status;
    } catch (const InputEnded&) {
      status = 3;
      complaint = "maillist: input ended before Exit was chosen\n";
    } catch (const Terminated& t) {
      status = 128 + t.signal_number;
    }
    p.aux_stream.close();
    p.data_stream.close();
  }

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
  if (complaint) std::fputs(complaint, stderr);
  return status;
}

}  // namespace maillist
