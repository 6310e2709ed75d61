// Running this program's own executable for a route.
#include "web/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

// Runs a program as a child process and collects what it writes. run_self connects three pipes to
// the child's standard streams, then feeds and drains them in one poll loop, so that neither
// process can block for good on a full pipe while the other waits. When both outputs have ended or
// a limit is reached, it closes the pipes, kills a child that was cut short and reaps it.
// report_of then turns the collected error text into a report to show.
extern char** environ;

namespace maillist::web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kMostTime = std::chrono::seconds(120);
// 268,435,456 bytes for both outputs together, checked after each round, so a run can pass it by
// up to two buffers.
constexpr std::size_t kMostOutput = std::size_t{256} << 20;

}  // namespace

int spawn_with_signals_open(pid_t& pid, const char* file, bool search_path,
                            const posix_spawn_file_actions_t& actions, char* const argv[]) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag the empty mask is ignored, and the child would inherit the signals this
  // thread blocks.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int r = search_path ? posix_spawnp(&pid, file, &actions, &attr, argv, environ)
                            : posix_spawn(&pid, file, &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return r;
}

ChildRun run_self(const std::vector<std::string>& args, std::string_view input) {
  ChildRun run;
  // -1 marks an end that is closed or was never opened, which lets close_all run at any point
  // without closing a descriptor twice.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(std::exchange(p[i], -1));
  };
  // Close-on-exec keeps the child from inheriting in[1]; holding that itself, it would never see
  // its input end. The dup2 copies made below stay open.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    close_all();
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all = {"maillist"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must not change before the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = spawn_with_signals_open(pid, "/proc/self/exe", false, actions, argv.data());
  // The child's ends are closed here next: while this process held out[1] or err[1], reading would
  // never reach the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(std::exchange(in[0], -1));
  ::close(std::exchange(out[1], -1));
  ::close(std::exchange(err[1], -1));
  if (spawned != 0) {
    close_all();
    return run;
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::size_t fed = 0;
  if (input.empty()) ::close(std::exchange(in[1], -1));
  const Clock::time_point deadline = Clock::now() + kMostTime;
  bool too_much = false;
  while ((out[0] >= 0 || err[0] >= 0) && Clock::now() < deadline && !too_much) {
    // poll skips negative descriptors and leaves their revents 0, so closed pipes need no case of
    // their own.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // Waking at least once a second lets the loop check the deadline even when the child is
    // silent.
    if (::poll(fds, 3, 1000) <= 0) continue;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = i == 0 ? out[0] : err[0];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::close(std::exchange(fd, -1));
      else (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
    }
    if (in[1] >= 0 && fds[2].revents != 0) {
      // The write takes only what fits: if 65,536 of 100,000 bytes go in, `fed` makes the next
      // write start at the remaining 34,464.
      const ssize_t n = ::write(in[1], input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      // All fed, or the child stopped reading: its standard input ends.
      if (fed == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) ::close(std::exchange(in[1], -1));
    }
    too_much = run.out.size() + run.err.size() > kMostOutput;
  }
  // Taken before close_all, which sets every end to -1 and would make any run look whole.
  const bool whole = out[0] < 0 && err[0] < 0;
  close_all();
  if (!whole) ::kill(pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  run.ran = whole && WIFEXITED(st);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

std::string report_of(const ChildRun& run, std::string_view command) {
  const std::string prefix = "maillist " + std::string(command) + ": ";
  std::string text = run.err;
  for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace maillist::web
