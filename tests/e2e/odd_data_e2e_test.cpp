// A data file that is no plain file: a link that names nothing, a FIFO
// that nothing writes, a link to a device, a folder.  Every subcommand and
// every menu choice that opens it ends at once: the subcommands say what
// they found, the menu shows its own messages, and nothing is read or
// waited for.  The writers make the file a dangling link names through the
// link, as the shell's `>>` would, and the link stays a link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/instance.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

// Each run ends well inside this; a blocked or spinning one is killed here.
constexpr std::chrono::milliseconds kQuick = std::chrono::seconds(10);

const std::string kRow = "Company,Name,Street,City State Zip,Phone\r\nNew Co,New Name,9 New St,\"Bend, OR 97701\",5559999\r\n";

// Runs the program in `dir`, with an address-space bound where the build
// allows one (the sanitizers reserve more than any bound), so that a run
// that reads a device without end fails and does not fill memory.
RunResult run_quick(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
  std::string line = "ulimit -v 4000000 2>/dev/null; exec";
#if defined(__SANITIZE_ADDRESS__)
  line = "exec";
#endif
  std::vector<std::string> argv = {"sh", "-c", line + " \"$0\" \"$@\"", kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, input, dir, kQuick);
}

struct Odd {
  const char* what;
  std::function<void(const std::string& dir)> make;  // puts it at dir/MAILDAT
  const char* found;                                  // the subcommands' words, after "MAILDAT "
};

const Odd kOdd[] = {
    {"a FIFO nothing writes", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/MAILDAT").c_str(), 0600), 0); },
     "is a FIFO"},
    {"a link to /dev/zero", [](const std::string& d) { ASSERT_EQ(symlink("/dev/zero", (d + "/MAILDAT").c_str()), 0); },
     "is a device"},
    {"a folder", [](const std::string& d) { ASSERT_EQ(mkdir((d + "/MAILDAT").c_str(), 0700), 0); },
     "is a directory"},
};

TEST(OddDataFiles, EverySubcommandSaysWhatItFoundAndEndsAtOnce) {
  const std::vector<std::vector<std::string>> commands = {
      {"export"}, {"labels", "-o", "out.pdf"}, {"labels", "--sort", "name", "-o", "out.pdf"},
      {"duplicates"}, {"duplicates", "--remove"}, {"import", "new.csv"}, {"letters", "letter.txt", "-o", "out.pdf"},
  };
  for (const Odd& odd : kOdd) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(odd.what) + ": " + command[0] + (command.size() > 1 ? " " + command[1] : ""));
      TempDir dir;
      write_file(dir.file("new.csv"), kRow);
      write_file(dir.file("letter.txt"), "Dear <<Name>>,\n");
      odd.make(dir.path());
      const RunResult r = run_quick(dir.path(), command);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err.rfind("maillist " + command[0] + ": MAILDAT " + odd.found + "\n", 0), 0u) << r.err;
      EXPECT_FALSE(file_exists(dir.file("out.pdf")));
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"MAILDAT", "letter.txt", "new.csv"}));
    }
  }
  // --data names the file as it was given.
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.file("sub/list").c_str(), 0600), 0);
  for (const char* command : {"export", "labels", "duplicates"}) {
    SCOPED_TRACE(command);
    const RunResult r = run_quick(dir.path(), {command, "--data", "./sub/list"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, std::string("maillist ") + command + ": ./sub/list is a FIFO\n");
  }
}

// The menu: a choice that reads shows "Sorry, no data file exists...", and
// Create ends with "fdopen failed" and status 1.
TEST(OddDataFiles, TheMenuShowsItsOwnMessagesAndEndsAtOnce) {
  for (const Odd& odd : kOdd) {
    SCOPED_TRACE(odd.what);
    for (const char* choice : {"1", "2", "4\nN", "4\nY", "5"}) {
      SCOPED_TRACE(choice);
      TempDir dir;
      odd.make(dir.path());
      const RunResult r = run_quick(dir.path(), {}, std::string(choice) + "\n");
      EXPECT_EQ(r.status, 3) << r.err;  // the keys ran out at the message's prompt
      EXPECT_NE(r.out.find("           Sorry, no data file exists..."), std::string::npos) << r.out;
    }
    TempDir dir;
    odd.make(dir.path());
    const RunResult r = run_quick(dir.path(), {}, "3\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("fdopen failed"), std::string::npos) << r.out;
  }
}

// A link that names nothing: the readers find no data file; the writers
// make the file it names, and the link is left a link.
TEST(OddDataFiles, ALinkThatNamesNothingIsMadeThroughByTheWritersAlone) {
  const std::string record = make_record("New Co", "New Name", "9 New St", "Bend, OR 97701", "5559999");
  auto dangling = [](const TempDir& dir) {
    write_file(dir.file("new.csv"), kRow);
    ASSERT_EQ(symlink("list", dir.file("MAILDAT").c_str()), 0);
  };
  auto still_a_link = [](const TempDir& dir) {
    struct stat st {};
    return lstat(dir.file("MAILDAT").c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  const struct {
    std::vector<std::string> args;
    std::string err;
  } readers[] = {
      {{"export"}, "maillist export: there is no data file MAILDAT\n"},
      {{"duplicates"}, "maillist duplicates: there is no data file MAILDAT\n"},
      {{"labels", "-o", "out.pdf"}, "maillist labels: MAILDAT: no such file\n"},
  };
  for (const auto& c : readers) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    dangling(dir);
    const RunResult r = run_quick(dir.path(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir.file("list")));
  }
  for (const char* choice : {"1", "2"}) {
    TempDir dir;
    dangling(dir);
    const RunResult r = run_quick(dir.path(), {}, std::string(choice) + "\n");
    EXPECT_NE(r.out.find("Sorry, no data file exists..."), std::string::npos) << choice;
    EXPECT_FALSE(file_exists(dir.file("list"))) << choice;
  }
  {
    SCOPED_TRACE("import");
    TempDir dir;
    dangling(dir);
    const RunResult r = run_quick(dir.path(), {"import", "new.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(still_a_link(dir));
    EXPECT_EQ(read_file(dir.file("list")), record);
  }
  {
    SCOPED_TRACE("menu choice 3");
    TempDir dir;
    dangling(dir);
    const RunResult r = run_quick(dir.path(), {}, "3\nNew Co\nNew Name\n9 New St\nBend, OR 97701\n5559999\n0\n6\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(still_a_link(dir));
    EXPECT_EQ(read_file(dir.file("list")), record);
  }
  {
    SCOPED_TRACE("a link into a folder that is not there");
    TempDir dir;
    write_file(dir.file("new.csv"), kRow);
    ASSERT_EQ(symlink("no/list", dir.file("MAILDAT").c_str()), 0);
    const RunResult r = run_quick(dir.path(), {"import", "new.csv"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("maillist import: cannot open MAILDAT: No such file or directory\n", 0), 0u) << r.err;
    const RunResult menu = run_quick(dir.path(), {}, "3\n");
    EXPECT_EQ(menu.status, 1) << menu.err;
    EXPECT_NE(menu.out.find("fdopen failed"), std::string::npos);
    EXPECT_TRUE(still_a_link(dir));
  }
}

// An import from a FIFO (or a pipe by its name) reads what its writer
// writes; while no writer has written, an ending signal still ends it, with
// nothing imported: it never waits with the signals held.
TEST(OddDataFiles, AnImportFromAFifoReadsItsWriterAndASignalEndsTheWait) {
  TempDir dir;
  const std::string fifo = dir.file("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    Instance import(kBinary, dir.path(), {"import", "in.fifo"});
    // Opens once the import has the FIFO open for reading.
    int writer = -1;
    ASSERT_TRUE(eventually([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, kQuick));
    ASSERT_EQ(write(writer, kRow.data(), kRow.size()), static_cast<ssize_t>(kRow.size()));
    close(writer);
    const Ending e = import.wait(kQuick);
    EXPECT_EQ(e.status, 0) << e.told();
    EXPECT_EQ(read_file(dir.file("MAILDAT")), make_record("New Co", "New Name", "9 New St", "Bend, OR 97701", "5559999"));
  }
  {
    TempDir other;
    const std::string quiet = other.file("in.fifo");
    ASSERT_EQ(mkfifo(quiet.c_str(), 0600), 0);
    Instance import(kBinary, other.path(), {"import", "in.fifo"});
    int writer = -1;
    ASSERT_TRUE(eventually([&] { return (writer = open(quiet.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, kQuick));
    import.signal(SIGTERM);
    const Ending e = import.wait(kQuick);
    close(writer);
    EXPECT_TRUE(e.exited) << e.told();
    EXPECT_EQ(e.status, 128 + SIGTERM) << e.told();
    EXPECT_EQ(e.err, "maillist import: interrupted; nothing was imported\n");
    EXPECT_FALSE(file_exists(other.file("MAILDAT")));
  }
}

// Whether process `pid` waits for its output FIFO's reader: in the open
// itself, or asleep between tries of an open that does not wait.
bool waits_for_a_reader(pid_t pid) {
  const std::string where = read_file("/proc/" + std::to_string(pid) + "/wchan");
  return where == "wait_for_partner" || where == "fifo_open" || where == "hrtimer_nanosleep" || where == "do_nanosleep";
}

// The label run holds the ending signals throughout: a FIFO it reads
// (--from, --return-address-file) that nothing writes yet, or one it is to
// write (-o) that nothing reads, still lets a SIGTERM end it, with 128 + 15.
TEST(OddDataFiles, ALabelRunWaitingForAFifoEndsOnASignal) {
  const struct {
    std::vector<std::string> args;
    bool reads;  // the run reads the FIFO; else it writes it
  } runs[] = {
      {{"labels", "--from", "in.fifo", "-o", "out.pdf"}, true},
      {{"labels", "--envelope", "10", "--return-address-file", "in.fifo", "-o", "out.pdf"}, true},
      {{"labels", "-o", "in.fifo"}, false},
  };
  for (const auto& c : runs) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    write_file(dir.file("MAILDAT"), make_record("Acme", "Ann Smith", "1 Main St", "Springfield, IL 62701", "555"));
    const std::string fifo = dir.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Instance labels(kBinary, dir.path(), c.args);
    int writer = -1;
    if (c.reads) {
      ASSERT_TRUE(eventually([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, kQuick));
    } else {
      ASSERT_TRUE(eventually([&] { return waits_for_a_reader(labels.pid()); }, kQuick));
    }
    labels.signal(SIGTERM);
    const Ending e = labels.wait(kQuick);
    if (writer >= 0) close(writer);
    EXPECT_TRUE(e.exited) << e.told();
    EXPECT_EQ(e.status, 128 + SIGTERM) << e.told();
    EXPECT_FALSE(file_exists(dir.file("out.pdf")));
  }
}

}  // namespace
}  // namespace maillist::test
