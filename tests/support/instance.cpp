// Program instances fed over time through a pipe.
#include "support/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace maillist::test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number of the system call the process is blocked in, or -1 when it is
// running or cannot be asked.
long blocked_in(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(in >> first) || first == "running") return -1;
  char* end = nullptr;
  long n = std::strtol(first.c_str(), &end, 10);
  return end && *end == 0 ? n : -1;
}

bool waits_for_input(long call) {
#ifdef SYS_poll
  if (call == SYS_poll) return true;
#endif
  return call == SYS_ppoll || call == SYS_read;
}

}  // namespace

std::string Ending::screen_line(int row) const {
  std::istringstream in(out);
  std::string line;
  for (int r = 1; r <= row && std::getline(in, line); ++r)
    if (r == row) return line;
  return "";
}

std::string Ending::told() const {
  return (exited ? "exit status " + std::to_string(status) : "killed by signal " + std::to_string(signal)) +
         "\nstandard error: " + err + "\nscreen:\n" + out;
}

bool can_run_as_nobody() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

std::vector<std::string> without_proc(const std::string& binary, const std::vector<std::string>& args,
                                      std::string& why) {
  const std::string kUnshare = "/usr/bin/unshare";
  if (geteuid() != 0 || access(kUnshare.c_str(), X_OK) != 0) {
    why = "needs root and " + kUnshare;
    return {};
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime reads its options and the threads from /proc.
  why = "a sanitized build cannot run without /proc";
  return {};
#endif
  std::vector<std::string> command = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                      "mount -t tmpfs -o mode=0555 none /proc && exec \"$0\" \"$@\""};
  // Tried once with /bin/true: a container may forbid the namespace or the mount.
  Instance probe(kUnshare, "/", [&] {
    auto c = command;
    c.push_back("/bin/true");
    return c;
  }());
  probe.close_input();
  const Ending e = probe.wait();
  if (!e.exited || e.status != 0) {
    why = "cannot mount an empty /proc in a mount namespace of its own: " + e.err;
    return {};
  }
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

bool is_marked_new_file(const std::string& name) {
  static const std::regex kPattern(R"(.+\.maillist-new-[1-9][0-9]*-[0-9a-f]{16})");
  return std::regex_match(name, kPattern);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

Instance::Instance(const std::string& binary, const std::string& dir, bool as_nobody,
                   const std::vector<std::string>& args) {
  // Keys fed to an instance that has ended are lost, not the end of the test.
  std::signal(SIGPIPE, SIG_IGN);
  // Its output goes to files outside `dir`, whose contents the tests check.
  const std::string base = (std::filesystem::temp_directory_path() / "maillist-instance-").string();
  out_path_ = base + "out-XXXXXX";
  err_path_ = base + "err-XXXXXX";
  int out = mkstemp(out_path_.data());
  int err = mkstemp(err_path_.data());
  int in[2];
  if (out < 0 || err < 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("cannot set up an instance");
  std::vector<std::string> command;
  if (as_nobody) command = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out);
  close(err);
  in_ = in[1];
}

Instance::~Instance() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
  }
  if (in_ >= 0) close(in_);
  std::remove(out_path_.c_str());
  std::remove(err_path_.c_str());
}

void Instance::feed(const std::string& keys) {
  std::size_t done = 0;
  while (in_ >= 0 && done < keys.size()) {
    ssize_t n = ::write(in_, keys.data() + done, keys.size() - done);
    if (n <= 0) break;  // it has ended
    done += static_cast<std::size_t>(n);
  }
}

void Instance::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Instance::signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

bool Instance::running() {
  if (reaped_) return false;
  if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool Instance::wait_for_key_wait(std::chrono::milliseconds deadline) {
  return eventually(
      [&] {
        if (!running()) return true;
        int unread = 0;
        if (in_ >= 0 && ioctl(in_, FIONREAD, &unread) != 0) return false;
        // It reads its keys in blocks: an empty pipe alone does not say that
        // every key read has been acted on, but a wait in poll(2) or read(2)
        // with nothing left does.
        return unread == 0 && waits_for_input(blocked_in(pid_));
      },
      deadline) &&
         running();
}

Ending Instance::wait(std::chrono::milliseconds deadline) {
  if (!eventually([&] { return !running(); }, deadline)) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &wait_status_, 0);
    reaped_ = true;
  }
  Ending e;
  e.exited = WIFEXITED(wait_status_);
  if (e.exited) e.status = WEXITSTATUS(wait_status_);
  if (WIFSIGNALED(wait_status_)) e.signal = WTERMSIG(wait_status_);
  e.out = slurp(out_path_);
  e.err = slurp(err_path_);
  return e;
}

}  // namespace maillist::test
