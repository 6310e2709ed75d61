// A scripted operator for the reliability tests: it types a planned key
// sequence into the real main loop, but reacts to what the screen shows as a
// person would.  A message that waits with "Press Return to continue " is
// answered with Return and noted; once the action has started, the menu is
// answered with "6", so the run always ends at the menu however far the
// action got.  It also counts the records the operator saw written (the
// entry form's "Enter 0 to Exit" prompt follows each record written).
//
// Rig puts it together with a temporary directory, a fault-capable I/O seam
// (without the cost of fsync: durability is the crash tests' concern), the
// screen and a fresh state object.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/ending.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "menu/main_menu.h"
#include "program.h"
#include "store/io.h"
#include "support/faulty_io.h"
#include "support/scenario.h"

namespace maillist::test {

inline bool at_menu_prompt(const Screen& s) {
  return s.row() == 20 && s.col() == 55 && s.bytes(20, 19, 36) == "Enter the Number of Your Choice.... ";
}

inline bool at_return_wait(const Screen& s) {
  static constexpr std::string_view kWait = "Press Return to continue ";
  int len = static_cast<int>(kWait.size());
  return s.col() > len && s.bytes(s.row(), s.col() - len, len) == kWait;
}

inline bool at_create_continue_prompt(const Screen& s) {
  return s.row() == 18 && s.col() == 53 && s.bytes(18, 4, 49) == "Enter 0 to Exit, any other character to continue ";
}

class Operator : public Keyboard {
 public:
  explicit Operator(std::string plan) : plan_(std::move(plan)) {}

  std::optional<std::uint8_t> next_key(const Screen& s) override {
    if (++reads_ > 5000) return std::nullopt;  // a loop that never ends fails the test
    if (pending_.empty()) {
      if (at_menu_prompt(s)) {
        if (started_) {
          ++menus_after_start_;
          pending_ = "6\r";
        }
        started_ = true;
      } else if (at_return_wait(s)) {
        messages_.push_back(message_text(s));
        pending_ = "\r";
      } else if (at_create_continue_prompt(s)) {
        ++records_confirmed_;
      }
    }
    if (!pending_.empty()) {
      std::uint8_t k = static_cast<std::uint8_t>(pending_.front());
      pending_.erase(0, 1);
      return k;
    }
    if (next_ == plan_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(plan_[next_++]);
  }

  // The texts of the messages answered, each the rows that hold "Sorry".
  const std::vector<std::string>& messages() const { return messages_; }
  int records_confirmed() const { return records_confirmed_; }
  int menus_after_start() const { return menus_after_start_; }

 private:
  static std::string message_text(const Screen& s) {
    std::string text;
    for (int row = 1; row <= Screen::kRows; ++row) {
      std::string line = s.line(row);
      if (line.find("Sorry") != std::string::npos) text += (text.empty() ? "" : " / ") + line;
    }
    return text.empty() ? s.line(s.row()) : text;
  }

  std::string plan_;
  std::size_t next_ = 0;
  std::string pending_;
  bool started_ = false;
  long reads_ = 0;
  int menus_after_start_ = 0;
  int records_confirmed_ = 0;
  std::vector<std::string> messages_;
};

// The real file system without fsync.
class NoSyncIo : public PosixIo {
 public:
  using PosixIo::PosixIo;
  int fsync(int fd) override { return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0; }
  int sync_directory(const char*) override { return 0; }
};

enum class Ending { exit_chosen, input_ended, program_exit };

// One run of the program: the operator, the screen and a fresh state object
// on the I/O seam given.
struct Session {
  Session(std::string plan, Io& io) : op(std::move(plan)), prog(console, io) {}

  Operator op;
  Screen screen;
  Console console{screen, op};
  Program prog;
  int exit_status = 0;

  // Runs the main loop to its end and closes what the program's end closes.
  Ending run() {
    Ending how = Ending::exit_chosen;
    try {
      main_menu(prog);
    } catch (const InputEnded&) {
      how = Ending::input_ended;
    } catch (const ProgramExit& e) {
      exit_status = e.status;
      how = Ending::program_exit;
    }
    prog.aux_stream.close();
    prog.data_stream.close();
    return how;
  }
};

// A session in a fresh temporary directory, through a FaultyIo.
struct Rig {
  explicit Rig(std::string plan) : session(std::move(plan), io) {}

  TempDir dir;
  NoSyncIo posix{dir.fd()};
  FaultyIo io{posix};
  Session session;
  Operator& op = session.op;
  Screen& screen = session.screen;
  int& exit_status = session.exit_status;

  Ending run() { return session.run(); }

  std::string path(std::string_view name) const { return dir.file(name); }
  std::string file(std::string_view name) const { return read_file(path(name)); }
  bool exists(std::string_view name) const { return file_exists(path(name)); }
  void put_file(std::string_view name, std::string_view bytes) const { write_file(path(name), bytes); }
};

}  // namespace maillist::test
