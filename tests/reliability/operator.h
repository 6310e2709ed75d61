// A scripted operator for the reliability tests: it types a planned key
// sequence into the real main loop, but reacts to what the screen shows as a
// person would.  A message that waits with "Press Return to continue " (or
// for the menu) is answered with Return and noted; once the action has started, the menu is
// answered with "6", so the run always ends at the menu however far the
// action got.  It also counts the records the operator saw written (the
// entry form's "Enter 0 to Exit" prompt follows each record written).
//
// Session runs it with the screen and a fresh state object on any I/O seam;
// Rig adds a temporary directory and the seam of the fault tests: a FaultyIo
// over the real file system without the cost of fsync (durability is the
// crash tests' concern).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "screens/program.h"
#include "console/ending.h"
#include "screens/session.h"
#include "core/store/io.h"
#include "support/faulty_io.h"
#include "support/scenario.h"

namespace maillist::test {

// The data file most cases start from: record 1 has a company, record 2 only
// a name, record 3 no street; a sort on the Name or the Zip reorders them.
inline std::string three_records() {
  return make_record("Acme Corporation Limited", "Jones", "1 High St", "ANYTOWN, ST 12345", "5551234") +
         make_record("", "JOHN SMITH JR.", "22 Elm Rd", "OTHERTON, XY 54321-6789", "5559876") +
         make_record("ZEBRA CO", "Ann Lee", "", "BIGCITY, AB 00001", "");
}

inline bool at_menu_prompt(const Screen& s) {
  return s.row() == 20 && s.col() == 55 && s.bytes(20, 19, 36) == "Enter the Number of Your Choice.... ";
}

// A message that waits for Return: to go on, or (the list changed under
// the record view, or a record that could not be read looked so) back to
// the menu.
inline bool at_return_wait(const Screen& s) {
  for (std::string_view wait : {"Press Return to continue ", "changed meanwhile.  Press Return for menu "}) {
    int len = static_cast<int>(wait.size());
    if (s.col() > len && s.bytes(s.row(), s.col() - len, len) == wait) return true;
  }
  return false;
}

inline bool at_create_continue_prompt(const Screen& s) {
  return s.row() == 18 && s.col() == 53 && s.bytes(18, 4, 49) == "Enter 0 to Exit, any other character to continue ";
}

class Operator : public Keyboard {
 public:
  // Actions in the plan are separated by kNextAction: when an action comes
  // back to the menu before its keys are used up, the rest of them is
  // dropped and the next action starts.
  static constexpr char kNextAction = '\x1f';

  explicit Operator(std::string plan) {
    std::size_t from = 0;
    for (std::size_t at; (at = plan.find(kNextAction, from)) != std::string::npos; from = at + 1)
      actions_.push_back(plan.substr(from, at - from));
    actions_.push_back(plan.substr(from));
  }

  std::optional<std::uint8_t> next_key(const Screen& s) override {
    if (++reads_ > 5000) return std::nullopt;  // a loop that never ends fails the test
    if (pending_.empty()) {
      note(s);
      if (at_menu_prompt(s)) {
        if (started_) {
          ++menus_after_start_;
          if (action_ < actions_.size() && next_ == actions_[action_].size()) ++actions_completed_;
          ++action_;
          next_ = 0;
          if (action_ >= actions_.size()) pending_ = "6\r";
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
    if (action_ >= actions_.size() || next_ == actions_[action_].size()) return std::nullopt;
    return static_cast<std::uint8_t>(actions_[action_][next_++]);
  }

  // The texts of the messages answered, each the rows that hold "Sorry".
  const std::vector<std::string>& messages() const { return messages_; }
  int records_confirmed() const { return records_confirmed_; }
  int menus_after_start() const { return menus_after_start_; }
  // The actions whose keys were all typed before the menu came back.
  int actions_completed() const { return actions_completed_; }
  // Whether `text` was on the screen while some answer was awaited.
  bool saw(std::string_view text) const {
    for (const auto& screen : screens_)
      if (screen.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static std::string message_text(const Screen& s) {
    std::string text;
    for (int row = 1; row <= Screen::kRows; ++row) {
      std::string line = s.line(row);
      if (line.find("Sorry") != std::string::npos) text += (text.empty() ? "" : " / ") + line;
    }
    return text.empty() ? s.line(s.row()) : text;
  }

  void note(const Screen& s) {
    std::string text = s.text();
    if (screens_.size() < 500 && (screens_.empty() || screens_.back() != text)) screens_.push_back(std::move(text));
  }

  std::vector<std::string> actions_;
  std::size_t action_ = 0;
  std::size_t next_ = 0;
  std::string pending_;
  bool started_ = false;
  long reads_ = 0;
  int menus_after_start_ = 0;
  int actions_completed_ = 0;
  int records_confirmed_ = 0;
  std::vector<std::string> messages_;
  std::vector<std::string> screens_;
};

// One run of the program: the operator, the screen and a fresh state object
// on the I/O seam given, run as the program runs a session.
struct Session {
  Session(std::string plan, Io& io) : op(std::move(plan)), prog(console, io) {}

  Operator op;
  Screen screen;
  Console console{screen, op};
  Program prog;
  int exit_status = 0;

  // Runs the main loop to its end and closes what the program's end closes.
  SessionEnd run() {
    SessionResult result = run_session(prog);
    exit_status = result.how == SessionEnd::program_exit ? result.status : 0;
    return result.how;
  }
};

// A session in a fresh temporary directory, through a FaultyIo (whose
// faults include a disk that fills up) over the file system without fsync.
struct Rig {
  explicit Rig(std::string plan) : session(std::move(plan), io) {}

  TempDir dir;
  NoSyncIo disk{dir.fd()};
  FaultyIo io{disk};
  Session session;
  Operator& op = session.op;
  Screen& screen = session.screen;
  int& exit_status = session.exit_status;

  SessionEnd run() { return session.run(); }

  std::string path(std::string_view name) const { return dir.file(name); }
  std::string file(std::string_view name) const { return read_file(path(name)); }
  bool exists(std::string_view name) const { return file_exists(path(name)); }
  void put_file(std::string_view name, std::string_view bytes) const { write_file(path(name), bytes); }
};

}  // namespace maillist::test
