// The data file's lock between processes, the files made to replace
// others, and the held ending signals.  Another holder of the lock is a real
// child process, told by pipe when to let go.
#include "core/store/lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "core/store/replace_file.h"
#include "core/store/signal_hold.h"
#include "core/store/data_file.h"
#include "support/files.h"

namespace maillist {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

// A child process holding a lock on `path` until told to let go; told "r"
// it first renames `replacement` over `path`.
class Holder {
 public:
  // Returns only once the child has the lock: the child writes its ready byte after flock
  // succeeds, and the parent blocks reading it. A test can therefore rely on the lock being held
  // from the next statement on.
  Holder(const std::string& path, int operation, const std::string& replacement = "") {
    int ready[2], told[2];
    if (pipe(ready) != 0 || pipe(told) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Each side closes the pipe ends it does not use. If the child kept told[1], its later read
      // could never see the end of input should the parent die.
      close(ready[0]);
      close(told[1]);
      int fd = ::open(path.c_str(), O_RDONLY);
      // _exit leaves without running the exit handlers or flushing the stdio buffers that fork
      // copied from the test process.
      if (fd < 0 || ::flock(fd, operation) != 0) _exit(1);
      char c = 'x';
      if (::write(ready[1], &c, 1) != 1) _exit(1);
      // The rename is done with the lock still held; the lock goes only when the exit closes fd.
      // An end of input instead of a byte counts as a plain letting go.
      if (::read(told[0], &c, 1) == 1 && c == 'r' && ::rename(replacement.c_str(), path.c_str()) != 0) _exit(1);
      _exit(0);
    }
    // Without this close, a child that failed before its ready byte would leave the read below
    // waiting for ever, as the parent itself would still hold a write end.
    close(ready[1]);
    close(told[0]);
    tell_ = told[1];
    char c;
    if (::read(ready[0], &c, 1) != 1) throw std::runtime_error("the holder could not lock");
    close(ready[0]);
  }
  ~Holder() { let_go('q'); }
  // Lets go of the lock (after the rename, for 'r'); waits for the holder's end.
  void let_go(char how = 'q') {
    // tell_ is -1 after the first call, so the destructor does nothing more when a test has
    // already let go.
    if (tell_ < 0) return;
    if (::write(tell_, &how, 1) != 1) ADD_FAILURE() << "holder gone";
    close(tell_);
    tell_ = -1;
    int status = 0;
    // Once the child has ended, its descriptors are closed, so the lock is free when this returns.
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

 private:
  pid_t pid_ = -1;
  int tell_ = -1;
};

struct LockTest : ::testing::Test {
  // The order of the members matters: io and data are both initialised from dir.
  TempDir dir;
  PosixIo io{dir.fd()};
  std::string data = dir.file("MAILDAT");
  void SetUp() override { write_file(data, std::string(256, 'a')); }
};

TEST_F(LockTest, ExclusiveAndSharedLocksMeetAsFlockSays) {
  struct Case {
    int held;
    LockKind wanted;
    LockOutcome outcome;
  } cases[] = {
      {LOCK_EX, LockKind::exclusive, LockOutcome::timed_out},
      {LOCK_EX, LockKind::shared, LockOutcome::timed_out},
      {LOCK_SH, LockKind::exclusive, LockOutcome::timed_out},
      {LOCK_SH, LockKind::shared, LockOutcome::locked},
  };
  for (const Case& c : cases) {
    Holder other(data, c.held);
    LockWaiting once;
    once.limit = 0ms;
    FileLock lock;
    // flock does not depend on how the file was opened, so a read-only descriptor serves for the
    // exclusive cases too.
    EXPECT_EQ(lock_file(io, "MAILDAT", O_RDONLY, c.wanted, once, lock), c.outcome);
    EXPECT_EQ(lock.held(), c.outcome == LockOutcome::locked);
  }
  // With no other holder, and once this holder has let go, it is free again.
  FileLock first, second;
  LockWaiting once;
  once.limit = 0ms;
  ASSERT_EQ(lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, once, first), LockOutcome::locked);
  // An flock belongs to the open file description, not to the process, so two separate opens
  // conflict even within one process.
  EXPECT_EQ(lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, once, second), LockOutcome::timed_out);
  EXPECT_TRUE(first.release());
  EXPECT_EQ(lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, once, second), LockOutcome::locked);
}

TEST_F(LockTest, AWaitPastOneSecondIsToldAndEndsWhenTheHolderLetsGo) {
  Holder other(data, LOCK_EX);
  int began = 0, ended = 0;
  LockWaiting waiting;
  waiting.limit = 20s;
  // The holder lets go only from inside this call, so the lock cannot be had before the wait has
  // been told. That is why at least one second must have passed below.
  waiting.began = [&] {
    ++began;
    other.let_go();
  };
  waiting.ended = [&] { ++ended; };
  auto start = std::chrono::steady_clock::now();
  FileLock lock;
  EXPECT_EQ(lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, waiting, lock), LockOutcome::locked);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(began, 1);
  EXPECT_EQ(ended, 1);
}

TEST_F(LockTest, AWaitEndsAtItsLimitOrWhenToldToGiveUp) {
  Holder other(data, LOCK_EX);
  FileLock lock;
  LockWaiting limited;
  limited.limit = 50ms;
  limited.began = [] { ADD_FAILURE() << "told before a second"; };
  EXPECT_EQ(lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, limited, lock), LockOutcome::timed_out);
  LockWaiting waiting;
  int asked = 0;
  // True at the third asking only, so the wait must go on past two refusals and then stop.
  waiting.give_up = [&] { return ++asked == 3; };
  EXPECT_EQ(lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, waiting, lock), LockOutcome::given_up);
  EXPECT_FALSE(lock.held());
}

// The holder renames a new file over the data file before it lets go, as a
// sort does: the lock waited for guards a file no longer named MAILDAT, so
// the new one is locked instead.
TEST_F(LockTest, ALockWaitedForAcrossARenameIsTakenOnTheNewFile) {
  write_file(dir.file("sorted"), std::string(128, 'b'));
  // A rename keeps the inode number, so the one noted here identifies the new file once it is
  // named MAILDAT.
  struct stat fresh;
  ASSERT_EQ(::stat(dir.file("sorted").c_str(), &fresh), 0);
  Holder sorter(data, LOCK_EX, dir.file("sorted"));
  LockWaiting waiting;
  waiting.began = [&] { sorter.let_go('r'); };
  FileLock lock;
  ASSERT_EQ(lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, waiting, lock), LockOutcome::locked);
  EXPECT_EQ(lock.stamp().inode, fresh.st_ino);
  EXPECT_EQ(lock.stamp().size, 128);
  char byte = 0;
  // Reads through the locked descriptor itself: 'b' comes from the new file, where the old one
  // holds 'a'.
  EXPECT_EQ(::pread(lock.fd(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'b');
}

TEST_F(LockTest, MissingCreatedOrNoRegularFile) {
  FileLock lock;
  LockWaiting once;
  once.limit = 0ms;
  EXPECT_EQ(lock_file(io, "NEW", O_RDWR, LockKind::exclusive, once, lock), LockOutcome::missing);
  EXPECT_FALSE(test::file_exists(dir.file("NEW")));
  ASSERT_EQ(lock_file(io, "NEW", O_RDWR | O_CREAT, LockKind::exclusive, once, lock), LockOutcome::locked);
  EXPECT_TRUE(lock.created());
  // The same FileLock still holds NEW exclusively here. With a limit of zero this succeeds only if
  // the earlier lock is dropped before the new one is tried.
  ASSERT_EQ(lock_file(io, "NEW", O_RDWR | O_CREAT, LockKind::exclusive, once, lock), LockOutcome::locked);
  EXPECT_FALSE(lock.created());
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  // A directory can be opened read-only, so the refusal has to come from a look at the file's
  // type. errno is checked before another call can change it.
  EXPECT_EQ(lock_file(io, "folder", O_RDONLY, LockKind::shared, once, lock), LockOutcome::error);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(LockTest, TheStampTellsAChangedFileFromTheSameOne) {
  FileLock lock;
  LockWaiting once;
  ASSERT_EQ(lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, once, lock), LockOutcome::locked);
  const FileStamp read = lock.stamp();
  ASSERT_TRUE(lock.refresh_stamp());
  EXPECT_EQ(lock.stamp(), read);
  // Offset 256 is the end of the file, which grows to 257 bytes; the stamps then differ by size
  // even if both modification times fall in the same clock tick.
  ASSERT_EQ(::pwrite(lock.fd(), "x", 1, 256), 1);
  ASSERT_TRUE(lock.refresh_stamp());
  EXPECT_FALSE(lock.stamp() == read);
  EXPECT_TRUE(lock.stamp().same_file(read));
}

TEST(FreshFile, IsNewNeverThroughALinkAndHasExactlyTheModeAsked) {
  TempDir dir;
  PosixIo io{dir.fd()};
  write_file(dir.file("elsewhere"), "KEEP");
  ASSERT_EQ(::symlink("elsewhere", dir.file("link").c_str()), 0);
  OutStream out;
  EXPECT_FALSE(open_new_file(io, "link", 0600, out));
  EXPECT_EQ(test::read_file(dir.file("elsewhere")), "KEEP");

  ::umask(0077);
  std::string a, b;
  // Under the umask 0077 a plain create with 0644 would give 0600 (0644 & ~0077), so the 0644
  // expected below shows that the mode is set regardless of the umask.
  ASSERT_TRUE(open_fresh_file(io, "MAILDAT.LST", 0644, out, a));
  EXPECT_TRUE(out.close());
  ASSERT_TRUE(open_fresh_file(io, "MAILDAT.LST", std::nullopt, out, b));
  EXPECT_TRUE(out.close());
  ::umask(0022);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("MAILDAT.LST.", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(dir.file(a).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(dir.file(b).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// In a child, so that a signal the hold failed to hold ends only the child.
TEST(SignalHoldTest, HoldsEachEndingSignalUntilItIsTaken) {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    pid_t pid = fork();
    if (pid == 0) {
      // A later failed check overwrites an earlier one, so the exit status names the last that
      // failed.
      int code = 0;
      {
        SignalHold hold;
        if (hold.pending() != 0) code = 1;
        raise(sig);
        // pending only looks, while take also clears: the signal is still there for the next line
        // and gone for the one after.
        if (hold.pending() != sig) code = 2;
        if (hold.take() != sig) code = 3;
        if (hold.pending() != 0 || hold.take() != 0) code = 4;
      }
      // Stands outside the block so that the hold's destructor runs first; a signal let through at
      // that point would kill the child and show as not exited.
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << strsignal(sig);
    EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(sig);
  }
}

}  // namespace
}  // namespace maillist
