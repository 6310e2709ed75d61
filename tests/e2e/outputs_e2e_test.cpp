// The -o files of labels and export: a run that ends early (an ending
// signal) leaves a file the user had byte for byte and nothing beside it;
// a finished run replaces it whole; a FIFO is written in place and stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/instance.h"

namespace maillist::test {
namespace {

using namespace std::chrono_literals;

std::string records(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes += make_record("Co " + std::to_string(i), "Name " + std::to_string(i), "1 Main St", "Salem, OR 97301");
  return bytes;
}

struct OutputRun {
  const char* what;
  std::vector<std::string> args;
  const char* starts;  // the start of the finished file
};

const OutputRun kRuns[] = {
    {"labels", {"labels", "-o", "out"}, "%PDF-"},
    {"export", {"export", "-o", "out"}, "Company,Name"},
};

TEST(Outputs, AnInterruptedRunLeavesTheOldFileWholeAndNoFreshOne) {
  // Enough records that the labels are still being written when the signal
  // comes; an export may be done by then, and must then be whole.
  const std::string list = records(100000);
  int interrupted = 0;
  const std::string old_bytes = "the user's own file\n";
  for (const OutputRun& r : kRuns) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    write_file(dir.file("MAILDAT"), list);
    write_file(dir.file("out"), old_bytes);
    ASSERT_EQ(chmod(dir.file("out").c_str(), 0604), 0);
    const auto names = names_in(dir.path());
    Instance i(kBinary, dir.path(), r.args);
    // Under way: the new file beside "out" has been made (or the run is over).
    EXPECT_TRUE(eventually(
        [&] { return names_in(dir.path()) != names || holds_unnamed_file_in(i.pid(), dir.path()) || !i.running(); },
        60s));
    i.signal(SIGINT);
    const Ending e = i.wait();
    ASSERT_TRUE(e.exited) << e.told();
    EXPECT_EQ(names_in(dir.path()), names) << e.told();
    const std::string now = read_file(dir.file("out"));
    if (e.status == 0) {
      EXPECT_EQ(now.rfind(r.starts, 0), 0u) << "the run ended before the signal, with the whole new file";
    } else {
      EXPECT_EQ(e.status, 128 + SIGINT) << e.told();
      // Old, or whole and new when the signal came once it was in place.
      if (now == old_bytes) {
        ++interrupted;
      } else {
        EXPECT_EQ(now.rfind(r.starts, 0), 0u) << e.told();
      }
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.file("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted while it wrote";
}

TEST(Outputs, AFinishedRunReplacesTheFileAndAFifoIsWrittenInPlace) {
  for (const OutputRun& r : kRuns) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    write_file(dir.file("MAILDAT"), records(3));
    write_file(dir.file("out"), "old");
    Instance done(kBinary, dir.path(), r.args);
    EXPECT_EQ(done.wait().status, 0);
    EXPECT_EQ(read_file(dir.file("out")).rfind(r.starts, 0), 0u);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"MAILDAT", "out"}));

    ASSERT_EQ(unlink(dir.file("out").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0600), 0);
    Instance piped(kBinary, dir.path(), r.args);
    // The program opens the FIFO for writing; this end reads until the
    // program has closed it, or ended, within a deadline of its own.
    const int reader = open(dir.file("out").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string got;
    char buf[65536];
    const bool closed = eventually(
        [&] {
          const bool ended = !piped.running();
          ssize_t n;
          while ((n = read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
          return n == 0 && (!got.empty() || ended);
        },
        60s);
    close(reader);
    EXPECT_TRUE(closed) << "the FIFO was never written and closed";
    const Ending e = piped.wait();
    EXPECT_EQ(e.status, 0) << e.told();
    EXPECT_EQ(got.rfind(r.starts, 0), 0u);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"MAILDAT", "out"}));
  }
}

}  // namespace
}  // namespace maillist::test
