// Running a program and collecting its output and exit status, for the
// end-to-end tests (tmux, the binary through a pipe).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace maillist::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// How long run() lets a program go on: a hang fails the test in seconds,
// never at the test runner's timeout.
inline constexpr std::chrono::milliseconds kRunDeadline = std::chrono::seconds(60);

// Runs argv[0] (looked up in PATH) in `dir` with `input` on standard input.
// A program still running at the deadline is killed, with its process
// group: its status is then 128 + SIGKILL and its standard error ends
// with a line that says so.
RunResult run(const std::vector<std::string>& argv, const std::string& input = "", const std::string& dir = "",
              std::chrono::milliseconds deadline = kRunDeadline);

// Reaps the child `pid` into `status` (as waitpid gives it); one still
// running at the deadline is killed with SIGKILL and reaped: false then.
bool reap_by(pid_t pid, int& status, std::chrono::milliseconds deadline);

// An 80 x 25 tmux pane running one command, on a server of its own.
class TmuxPane {
 public:
  TmuxPane(const std::string& dir, const std::string& command, int width = 80, int height = 25);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Types literal text (UTF-8 allowed).
  void type(const std::string& text);
  // Sends raw bytes, as a terminal that is not UTF-8 would.
  void type_bytes(const std::string& bytes);
  // Presses named keys ("Enter", "BSpace", "Up", "F1", ...).
  void press(const std::string& key);
  // The pane's 25 lines, trailing blanks removed.
  std::string capture();
  std::string line(int row);  // row counted from 1
  // The pane with the lines scrolled off its top (tmux's own "Pane is dead"
  // line scrolls the pane by one when the program ends).
  std::string capture_with_history();
  // Waits (polling the pane, up to a timeout) until `text` is shown; false on timeout.
  bool wait_for(const std::string& text, int timeout_ms = 30000);
  // Waits until `text` stands on `row`.
  bool wait_for_line(int row, const std::string& text, int timeout_ms = 30000);
  // Waits until the command has ended; its exit status, or -1 on timeout.
  int wait_exit(int timeout_ms = 30000);
  void resize(int width, int height);
  // The process id of the command in the pane.
  int pid();
  // The cursor as (row, column), counted from 1.
  std::pair<int, int> cursor();

 private:
  std::vector<std::string> tmux(std::vector<std::string> args);
  std::string socket_;
  std::string config_;
};

}  // namespace maillist::test
