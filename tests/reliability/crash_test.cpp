// The entry form (appending and replacing) and the field edit ended
// abruptly: a child process runs the action and is killed with SIGKILL at
// its Nth write (before the call, after half of its bytes, or right after
// it), or at its Nth fsync, truncate, rename or directory sync (before or
// after).  Whatever the point, the data file is then the old one or the new
// one, torn at most in the one record in flight, and the next session
// appends to it without losing a record.  (The sort has a crash test of its
// own, in tests/screens.)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "reliability/operator.h"

namespace maillist::test {
namespace {

using When = FaultyIo::When;

// The fault that kills the process at the chosen point: the Nth call that
// changes a file (a write, an fsync, a truncate, a rename, a directory
// sync), or for a write torn in two the Nth write.
FaultyIo::Fault crash_at(long point, When when) {
  FaultyIo::Fault f;
  f.at = point;
  f.kind = FaultyIo::Kind::crash;
  f.counted = when == When::half_done ? FaultyIo::Counted::writes : FaultyIo::Counted::changes;
  f.when = when;
  return f;
}

// Runs `plan` in a child process that is killed at the point; true when it
// was killed there, false when the action ended before reaching it.
bool run_until_killed(const TempDir& dir, const std::string& plan, long point, When when) {
  pid_t pid = ::fork();
  if (pid == 0) {
    NoSyncIo disk(dir.fd());
    FaultyIo crash(disk);
    crash.inject(crash_at(point, when));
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
        EXPECT_EQ(again.run(), SessionEnd::exit_chosen);
        const std::string mended = read_file(dir.file("MAILDAT"));
        const std::size_t slots = (data.size() + 127) / 128;
        EXPECT_EQ(mended, data + std::string(slots * 128 - data.size(), ' ') + make_record("AFTER", "Crash"))
            << where;
      }
    }
  }
  std::cout << "crash points, entry form: " << cases << "\n";
}

// The writes that rewrite bytes in place: one field, or one whole record.
struct InPlaceWrite {
  const char* name;
  const char* plan;
  std::size_t offset;  // the bytes the action rewrites
  std::string bytes;
};

TEST(Crash, InPlaceWritesEndedAtEveryWriteTearOnlyTheirBytes) {
  const std::string before = three_records();
  const InPlaceWrite writes[] = {
      {"field edit", "1\rJones\rE\r3\rEdited Street\rM\r", 50, std::string("Edited Street").append(22, ' ')},
      {"replace", "1\rLee\rR\rREPLACED CO\rReplaced Name\r1 R St\rRTOWN, RT 11111\r5552222\r", 256,
       make_record("REPLACED CO", "Replaced Name", "1 R St", "RTOWN, RT 11111", "5552222")},
  };
  for (const InPlaceWrite& w : writes) {
    std::string after = before;
    after.replace(w.offset, w.bytes.size(), w.bytes);
    const std::size_t end = w.offset + w.bytes.size();
    int cases = 0;
    for (When when : kWhens) {
      for (long point = 1;; ++point) {
        ASSERT_LT(point, 100);
        TempDir dir;
        write_file(dir.file("MAILDAT"), before);
        if (!run_until_killed(dir, w.plan, point, when)) {
          EXPECT_EQ(read_file(dir.file("MAILDAT")), after) << w.name << ": the action ran to its end";
          break;
        }
        ++cases;
        const std::string where =
            std::string(w.name) + ", killed " + name_of(when) + " change " + std::to_string(point);
        const std::string data = read_file(dir.file("MAILDAT"));
        ASSERT_EQ(data.size(), before.size()) << where;
        // Outside the rewritten bytes nothing moved; inside them the new
        // bytes have arrived up to some point and the old ones follow.
        EXPECT_EQ(data.substr(0, w.offset), before.substr(0, w.offset)) << where;
        EXPECT_EQ(data.substr(end), before.substr(end)) << where;
        std::size_t arrived = w.offset;
        while (arrived < end && data[arrived] == after[arrived]) ++arrived;
        EXPECT_EQ(data.substr(arrived, end - arrived), before.substr(arrived, end - arrived)) << where;
      }
    }
    std::cout << "crash points, " << w.name << ": " << cases << "\n";
  }
}

}  // namespace
}  // namespace maillist::test
