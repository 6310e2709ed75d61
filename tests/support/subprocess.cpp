// Child processes and tmux panes for the end-to-end tests.
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/scenario.h"

namespace maillist::test {

// Runs child programs to their end under a deadline, and drives terminal programs inside tmux
// panes built on the same runner. A call forks with three pipes, feeds input and drains both
// outputs in one poll loop, then reaps the child, killing its process group if time runs out. The
// pane methods each start a short tmux client through that runner, tied to their server by the
// socket name the constructor chose. Waiting for a pane means asking tmux again and again until
// the answer fits.
RunResult run(const std::vector<std::string>& argv, const std::string& input, const std::string& dir,
              std::chrono::milliseconds deadline) {
  // Fixed before the fork, so feeding, reading and reaping all draw on one deadline.
  const auto end = std::chrono::steady_clock::now() + deadline;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that a program past its deadline is killed with its children.
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1] above all: while it held a write end, its own standard
    // input would never reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // With the parent's copies of the write ends gone, read() reports end of file once the child
  // side has closed its own.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult r;
  std::size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  // Non-blocking, so that a large input cannot stall the parent in write() while the child is
  // itself stuck on a full output pipe.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true;
  bool killed = false;
  // Ends when both outputs reach end of file, not when the child exits: a descendant that still
  // holds them keeps the loop going up to the deadline.
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      // Reaches the child itself even if it has not yet made its group.
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // poll() skips a negative descriptor and leaves its revents at 0, so a finished pipe is not
    // read again.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    char buf[65536];
    if (fds[0].revents) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) out_open = false; else r.out.append(buf, static_cast<std::size_t>(n));
    }
    if (fds[1].revents) {
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) err_open = false; else r.err.append(buf, static_cast<std::size_t>(n));
    }
    if (in[1] >= 0 && fds[2].revents) {
      ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        // Closing after the last byte is what gives the child its end of input.
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Both pipes closed, the program may still run (it closed them itself):
  // it too has its deadline.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // After a kill the zero deadline only collects the child; otherwise it gets what is left of the
  // time, never less than zero.
  if (!reap_by(pid, status, killed ? std::chrono::milliseconds::zero() : std::max(left, std::chrono::milliseconds::zero())))
    killed = true;
  if (killed) {
    // When reap_by ran out of time it killed the child alone, so the rest of the group is killed
    // here.
    kill(-pid, SIGKILL);
    r.err += "\n(killed: " + argv[0] + " still ran after " + std::to_string(deadline.count()) + " ms)\n";
    r.status = 128 + SIGKILL;
    return r;
  }
  // Exit status 3 stays 3, while a death by SIGTERM (15) becomes 143.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Polls with WNOHANG every 5 ms, and tests the child before the clock, so that one already ended
// is reaped even with a zero deadline. It also returns false when waitpid fails, for instance for
// a pid that is no child of this process.
bool reap_by(pid_t pid, int& status, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0) return false;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      // Blocks, but only until the SIGKILL has taken effect; without it the child would stay a
      // zombie.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

// Each pane gets a tmux server of its own, named by the process and the clock.
std::string unique_suffix() {
  return std::to_string(getpid()) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A final newline adds no empty line, and empty text gives no lines at all, which the callers test
// for.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool poll_until(int timeout_ms, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, so that a condition met during the final sleep still counts; a timeout of 0
  // tests exactly once.
  return done();
}

}  // namespace

TmuxPane::TmuxPane(const std::string& dir, const std::string& command, int width, int height) {
  socket_ = "maillist-test-" + unique_suffix();
  config_ = dir + "/.tmux.conf";
  // remain-on-exit keeps the pane after its program ends, so the final screen and the exit status
  // can still be read.
  write_file(config_,
             "set -g default-terminal screen\n"
             "set -g status off\n"
             "set -g remain-on-exit on\n"
             "set -g escape-time 0\n");
  // The exec replaces the shell, and env then replaces itself, so the pane's process id is that of
  // the command. The command goes through a shell, so quoting is up to the caller.
  auto r = run({"tmux", "-L", socket_, "-f", config_, "new-session", "-d", "-x", std::to_string(width), "-y",
                std::to_string(height), "-c", dir, "exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen " + command});
  if (r.status != 0) throw std::runtime_error("tmux new-session failed: " + r.err);
}

TmuxPane::~TmuxPane() { run({"tmux", "-L", socket_, "kill-server"}); }

// The client's status and standard error are dropped: callers notice a failure only by missing
// lines.
std::vector<std::string> TmuxPane::tmux(std::vector<std::string> args) {
  args.insert(args.begin(), {"tmux", "-L", socket_});
  return split_lines(run(args).out);
}

// With -l the text "Enter" is typed as five letters; press() sends it as the key.
void TmuxPane::type(const std::string& text) { tmux({"send-keys", "-l", text}); }
void TmuxPane::type_bytes(const std::string& bytes) {
  std::vector<std::string> args = {"send-keys", "-H"};
  // Unsigned, so that byte 0xE9 prints as "e9" and fits the buffer of two digits and a terminator.
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    args.emplace_back(hex);
  }
  tmux(args);
}
void TmuxPane::press(const std::string& key) { tmux({"send-keys", key}); }

std::string TmuxPane::capture() {
  auto lines = tmux({"capture-pane", "-p"});
  std::string out;
  for (auto& l : lines) out += rtrim(l) + "\n";
  return out;
}

std::string TmuxPane::capture_with_history() {
  auto lines = tmux({"capture-pane", "-p", "-S", "-100"});
  std::string out;
  for (auto& l : lines) out += rtrim(l) + "\n";
  return out;
}

std::string TmuxPane::line(int row) {
  auto lines = tmux({"capture-pane", "-p"});
  if (row < 1 || row > static_cast<int>(lines.size())) return "";
  return rtrim(lines[static_cast<std::size_t>(row - 1)]);
}

bool TmuxPane::wait_for(const std::string& text, int timeout_ms) {
  return poll_until(timeout_ms, [&] { return capture().find(text) != std::string::npos; });
}

bool TmuxPane::wait_for_line(int row, const std::string& text, int timeout_ms) {
  // An exact match against a line already stripped of trailing blanks, so `text` must not end in
  // one.
  return poll_until(timeout_ms, [&] { return line(row) == text; });
}

int TmuxPane::wait_exit(int timeout_ms) {
  int status = -1;
  poll_until(timeout_ms, [&] {
    auto out = tmux({"display-message", "-p", "#{pane_dead} #{pane_dead_status}"});
    // The answer starts with "1 " once the pane is dead; "1 3" then gives status 3, while "1 "
    // alone has no status yet.
    if (out.empty() || out[0].rfind("1 ", 0) != 0) return false;
    if (out[0].size() <= 2) {
      // tmux 3.3 can miss the SIGCHLD of a pane whose program ended: the pane
      // is dead, its program an unreaped zombie without a status.  The exit
      // of any further child makes the server reap them all.
      tmux({"run-shell", "true"});
      return false;
    }
    status = std::atoi(out[0].c_str() + 2);
    return true;
  });
  return status;
}

void TmuxPane::resize(int width, int height) {
  tmux({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
}

int TmuxPane::pid() {
  auto out = tmux({"display-message", "-p", "#{pane_pid}"});
  return out.empty() ? -1 : std::atoi(out[0].c_str());
}

std::pair<int, int> TmuxPane::cursor() {
  auto out = tmux({"display-message", "-p", "#{cursor_y} #{cursor_x}"});
  if (out.empty()) return {0, 0};
  int y = 0, x = 0;
  std::istringstream(out[0]) >> y >> x;
  // tmux counts from 0: "24 79" becomes row 25, column 80. The {0, 0} above therefore cannot be a
  // real position.
  return {y + 1, x + 1};
}

}  // namespace maillist::test
