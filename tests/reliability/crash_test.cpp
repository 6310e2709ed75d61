// The entry form and the field edit ended abruptly: a child process runs the
// action and is killed with SIGKILL at its Nth write (before the call, after
// half of its bytes, or right after it), its Nth fsync or truncate (before
// or after).  Whatever the point, the data file is then the old one or the
// new one, torn at most in the one record in flight, and the next session
// appends to it without losing a record.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "reliability/operator.h"

namespace maillist::test {
namespace {

enum class When { before, half_done, after };

// The real file system, but the process ends at the chosen point: the Nth
// call that changes a file (a write, an fsync, a truncate, a rename).
class CrashIo : public NoSyncIo {
 public:
  CrashIo(int dir_fd, long point, When when) : NoSyncIo(dir_fd), point_(point), when_(when) {}

  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) override {
    return changing([&](std::size_t part) { return NoSyncIo::pwrite(fd, buf, part, offset); }, n);
  }
  ssize_t write(int fd, const void* buf, std::size_t n) override {
    return changing([&](std::size_t part) { return NoSyncIo::write(fd, buf, part); }, n);
  }
  int fsync(int fd) override {
    return static_cast<int>(changing([&](std::size_t) { return NoSyncIo::fsync(fd); }, 0));
  }
  int ftruncate(int fd, off_t length) override {
    return static_cast<int>(changing([&](std::size_t) { return NoSyncIo::ftruncate(fd, length); }, 0));
  }
  int rename(const char* from, const char* to) override {
    return static_cast<int>(changing([&](std::size_t) { return NoSyncIo::rename(from, to); }, 0));
  }
  int sync_directory(const char* name) override {
    return static_cast<int>(changing([&](std::size_t) { return NoSyncIo::sync_directory(name); }, 0));
  }

 private:
  // `n` is the byte count of a write, 0 for the other calls: a point "half
  // done" is a write torn in two, so only writes count as such points.
  template <class Call>
  ssize_t changing(Call call, std::size_t n) {
    if (when_ == When::half_done && n == 0) return call(n);
    if (++seen_ != point_) return call(n);
    if (when_ == When::before) ::raise(SIGKILL);
    if (when_ == When::half_done) {
      call(n / 2);
      ::raise(SIGKILL);
    }
    ssize_t r = call(n);
    ::raise(SIGKILL);
    return r;
  }

  long point_;
  When when_;
  long seen_ = 0;
};

// Runs `plan` in a child process that is killed at the point; true when it
// was killed there, false when the action ended before reaching it.
bool run_until_killed(const TempDir& dir, const std::string& plan, long point, When when) {
  pid_t pid = ::fork();
  if (pid == 0) {
    CrashIo crash(dir.fd(), point, when);
    Session s(plan, crash);
    s.run();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed on its own";
  return false;
}

constexpr When kWhens[] = {When::before, When::half_done, When::after};
const char* name_of(When w) { return w == When::before ? "before" : w == When::half_done ? "half done" : "after"; }

TEST(Crash, EntryFormEndedAtEveryWriteKeepsEveryRecord) {
  const std::string plan = "3\rNEW CO\rNew Person\r9 New Rd\rNEWTOWN, NT 99999\r5550001\r1\r\rSecond Person\r\r\r\r0\r";
  const std::string added = make_record("NEW CO", "New Person", "9 New Rd", "NEWTOWN, NT 99999", "5550001") +
                            make_record("", "Second Person");
  int cases = 0;
  // Appending to a list, and the first records of a data file the form creates.
  for (bool missing : {false, true}) {
    const std::string before = missing ? "" : three_records();
    const std::string after = before + added;
    for (When when : kWhens) {
      for (long point = 1;; ++point) {
        ASSERT_LT(point, 100);
        TempDir dir;
        if (!missing) write_file(dir.file("MAILDAT"), before);
        if (!run_until_killed(dir, plan, point, when)) {
          EXPECT_EQ(read_file(dir.file("MAILDAT")), after) << "the action ran to its end";
          break;
        }
        ++cases;
        const std::string where = std::string(missing ? "new file, " : "") + "killed " + name_of(when) + " change " +
                                  std::to_string(point);
        const std::string data = read_file(dir.file("MAILDAT"));
        // The old records, then the new ones as far as they got: any tear lies in the record in flight.
        ASSERT_GE(data.size(), before.size()) << where;
        ASSERT_LE(data.size(), after.size()) << where;
        EXPECT_EQ(data, after.substr(0, data.size())) << where;

        // The next session appends behind every whole record, on the 128-byte grid.
        NoSyncIo posix(dir.fd());
        Session again("3\rAFTER\rCrash\r\r\r\r0\r", posix);
        EXPECT_EQ(again.run(), Ending::exit_chosen);
        const std::string mended = read_file(dir.file("MAILDAT"));
        const std::size_t slots = (data.size() + 127) / 128;
        EXPECT_EQ(mended, data + std::string(slots * 128 - data.size(), ' ') + make_record("AFTER", "Crash"))
            << where;
      }
    }
  }
  std::cout << "crash points, entry form: " << cases << "\n";
}

TEST(Crash, FieldEditEndedAtEveryWriteTearsOnlyTheField) {
  const std::string before = three_records();
  const std::string plan = "1\rJones\rE\r3\rEdited Street\rM\r6\r";
  std::string after = before;
  after.replace(50, 35, std::string("Edited Street").append(22, ' '));
  int cases = 0;
  for (When when : kWhens) {
    for (long point = 1;; ++point) {
      ASSERT_LT(point, 100);
      TempDir dir;
      write_file(dir.file("MAILDAT"), before);
      if (!run_until_killed(dir, plan, point, when)) {
        EXPECT_EQ(read_file(dir.file("MAILDAT")), after) << "the action ran to its end";
        break;
      }
      ++cases;
      const std::string where = std::string("killed ") + name_of(when) + " change " + std::to_string(point);
      const std::string data = read_file(dir.file("MAILDAT"));
      ASSERT_EQ(data.size(), before.size()) << where;
      // Outside the Street of record 1 nothing moved; inside it the new text
      // has arrived up to some byte and the old text follows.
      EXPECT_EQ(data.substr(0, 50), before.substr(0, 50)) << where;
      EXPECT_EQ(data.substr(85), before.substr(85)) << where;
      std::size_t arrived = 0;
      while (arrived < 35 && data[50 + arrived] == after[50 + arrived]) ++arrived;
      EXPECT_EQ(data.substr(50 + arrived, 35 - arrived), before.substr(50 + arrived, 35 - arrived)) << where;
    }
  }
  std::cout << "crash points, field edit: " << cases << "\n";
}

}  // namespace
}  // namespace maillist::test
