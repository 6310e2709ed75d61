// The built program and the signals that end it: one ignored when it
// started (nohup) stays ignored, and the others are held from its first
// steps, before the label-sheet module and its threads are loaded.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

extern char** environ;

namespace maillist {
namespace {

using test::kBinary;
using test::make_record;
using test::read_file;
using test::TempDir;
using test::write_file;

// A child started in `dir`, its standard input a pipe the test holds (or
// /dev/null) and its standard error in the file "err" there.
struct Child {
  pid_t pid = -1;
  int input = -1;  // the pipe's writing end, or -1

  // Its exit status, or 1000 + the signal that ended it; one still running
  // after 30 seconds is killed (1000 + SIGKILL), so that a hang fails here.
  int wait() {
    if (input >= 0) close(input);
    input = -1;
    int status = 0;
    (void)test::reap_by(pid, status, std::chrono::seconds(30));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
};

Child start(const std::string& dir, std::vector<std::string> argv, bool piped) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  Child child;
  int fds[2] = {-1, -1};
  if (piped && pipe(fds) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (piped) {
    close(fds[0]);
    child.input = fds[1];
  }
  return child;
}

// One line of /proc/PID/status ("SigBlk:", "SigIgn:") as its mask, or 0.
unsigned long long status_mask(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()), nullptr, 16);
  return 0;
}

bool has(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1; }

// Polls `ready` until it holds or the child has ended (false then).
template <typename Ready>
bool wait_until(pid_t pid, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string word;
    for (int i = 0; i < 3 && stat >> word; ++i) {
    }
    if (word == "Z" || word.empty()) return false;
    std::this_thread::yield();
  }
  return false;
}

const std::string kCsv =
    "Company,Name,Street,City State Zip,Phone\r\nAcme,Ann Smith,1 Main St,\"Springfield, IL 62701\",555\r\n";

// Under nohup, SIGHUP is ignored when the program starts: an import from a
// pipe that gets one goes on and imports what then comes; SIGTERM still
// ends one, as it would without nohup.
TEST(SignalsEndToEnd, ASignalIgnoredAtTheStartStaysIgnored) {
  for (int later : {0, SIGTERM}) {
    SCOPED_TRACE(later ? "then SIGTERM" : "SIGHUP alone");
    TempDir dir;
    write_file(dir.file("MAILDAT"), "");
    Child child = start(dir.path(), {"nohup", kBinary, "import", "-"}, true);
    ASSERT_GT(child.pid, 0);
    // The program holds its ending signals once it runs (nohup has then
    // been replaced by it); SIGHUP is left ignored, not held.
    ASSERT_TRUE(wait_until(child.pid, [&] { return has(status_mask(child.pid, "SigBlk:"), SIGTERM); }));
    EXPECT_FALSE(has(status_mask(child.pid, "SigBlk:"), SIGHUP));
    EXPECT_TRUE(has(status_mask(child.pid, "SigIgn:"), SIGHUP));
    ASSERT_EQ(kill(child.pid, SIGHUP), 0);
    if (later) {
      ASSERT_EQ(kill(child.pid, later), 0);
    } else {
      ASSERT_EQ(write(child.input, kCsv.data(), kCsv.size()), static_cast<ssize_t>(kCsv.size()));
    }
    const int status = child.wait();
    const std::string err = read_file(dir.file("err"));
    if (later) {
      EXPECT_EQ(status, 128 + SIGTERM) << err;
      EXPECT_EQ(read_file(dir.file("MAILDAT")), "");
    } else {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(read_file(dir.file("MAILDAT")),
                make_record("Acme", "Ann Smith", "1 Main St", "Springfield, IL 62701", "555"));
    }
  }
}

// The label run loads a module of its own (cairo, Pango, their threads):
// the ending signals are already held then, so a SIGTERM that comes while
// it loads ends the run its own way, 128 + 15 and no output, never by the
// signal's default action.
TEST(SignalsEndToEnd, TheEndingSignalsAreHeldBeforeTheLabelModuleLoads) {
  TempDir dir;
  std::string records;
  for (int i = 0; i < 200; ++i) records += make_record("Acme", "Ann Smith " + std::to_string(i), "1 Main St",
                                                       "Springfield, IL 62701", "555");
  write_file(dir.file("MAILDAT"), records);
  int caught_loading = 0;
  for (int round = 0; round < 10; ++round) {
    Child child = start(dir.path(), {kBinary, "labels", "-o", "out.pdf"}, false);
    ASSERT_GT(child.pid, 0);
    const std::string maps = "/proc/" + std::to_string(child.pid) + "/maps";
    // The first moment the module is seen in the process: the signals must be held by then.
    bool loading = wait_until(child.pid, [&] {
      std::ifstream in(maps);
      std::stringstream text;
      text << in.rdbuf();
      return text.str().find("maillist-sheets.so") != std::string::npos;
    });
    unsigned long long blocked = status_mask(child.pid, "SigBlk:");
    kill(child.pid, SIGTERM);
    const int status = child.wait();
    if (!loading) continue;
    ++caught_loading;
    EXPECT_TRUE(has(blocked, SIGTERM)) << "round " << round;
    EXPECT_EQ(status, 128 + SIGTERM) << "round " << round << ": " << read_file(dir.file("err"));
    EXPECT_FALSE(test::file_exists(dir.file("out.pdf")));
  }
  EXPECT_GT(caught_loading, 0) << "no run was seen while it loaded the module";
}

}  // namespace
}  // namespace maillist
