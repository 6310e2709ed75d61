// The screens shown while long work runs reach the terminal before the work
// starts, whatever its speed: the built program runs under strace in an
// 80 x 25 tmux pane, and the order of its system calls shows the terminal
// write that holds the message coming before the data file is read (the
// stand-by message of the search) and before the sorted copy is created
// ("Writing Sorted File to Disk...").
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist {
namespace {

using test::kBinary;
using test::kMenuPrompt;
using test::make_record;
using test::read_file;
using test::TempDir;
using test::TmuxPane;

// The trace once strace has written the program's end into it; empty on timeout.
std::string finished_trace(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string trace = read_file(path);
    if (trace.find("+++ exited with") != std::string::npos) return trace;
    std::this_thread::yield();
  }
  return "";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line at or after `from` that matches `pattern`.
std::optional<std::size_t> first(const std::vector<std::string>& lines, const std::regex& pattern, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (std::regex_search(lines[i], pattern)) return i;
  return std::nullopt;
}

TEST(InterimScreens, ReachTheTerminalBeforeTheirWorkStarts) {
  // A container that forbids tracing cannot show the order of the calls.
  if (test::run({"strace", "-o", "/dev/null", "true"}).status != 0)
    GTEST_SKIP() << "strace cannot trace a process here (ptrace not permitted)";
  TempDir dir;
  std::string list;
  for (int i = 0; i < 50; ++i) list += make_record("Company " + std::to_string(i), "Person " + std::to_string(49 - i));
  test::write_file(dir.file("MAILDAT"), list);

  // The trace goes to the file "trace" beside the list.
  TmuxPane pane(dir.path(), "strace -o trace -s 65536 -e trace=openat,pread64,read,write " + kBinary);
  auto answer = [&](const std::string& text) {
    pane.type(text);
    pane.press("Enter");
  };
  ASSERT_TRUE(pane.wait_for("Enter the Number of Your Choice....")) << pane.capture();
  answer("1");
  ASSERT_TRUE(pane.wait_for_line(8, "       Please enter the search 'Key'"));
  answer("Person 7");
  ASSERT_TRUE(pane.wait_for("You may (E)dit")) << pane.capture();
  answer("M");
  ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt));
  answer("5");
  ASSERT_TRUE(pane.wait_for_line(6, "Sort on (N)ame or (Z)ip?"));
  answer("N");
  ASSERT_TRUE(pane.wait_for_line(20, kMenuPrompt));
  answer("6");

  const std::string trace = finished_trace(dir.file("trace"));
  ASSERT_FALSE(trace.empty()) << "strace did not finish";
  const auto lines = lines_of(trace);

  // The search: the data file is opened, the stand-by message is written to
  // the terminal, and only then is the data file read.
  const auto open = first(lines, std::regex(R"(^openat\(.*"MAILDAT", O_RDONLY.*\) = (\d+))"));
  ASSERT_TRUE(open) << trace;
  std::smatch fd;
  ASSERT_TRUE(std::regex_search(lines[*open], fd, std::regex(R"(= (\d+)$)")));
  const auto stand_by = first(lines, std::regex(R"(^write\(.*Please stand by, I'm initializing\.\.\.)"));
  const auto read = first(lines, std::regex("^(pread64|read)\\(" + fd[1].str() + ","), *open);
  ASSERT_TRUE(stand_by) << "the stand-by message never reached the terminal";
  ASSERT_TRUE(read);
  EXPECT_LT(*open, *stand_by);
  EXPECT_LT(*stand_by, *read) << "the index was loaded before the stand-by message was shown";

  // The sort: the message is on the terminal before the copy is created.
  const auto writing = first(lines, std::regex(R"(^write\(.*Writing Sorted File to Disk\.\.\.)"));
  const auto temp = first(lines, std::regex(R"(^openat\(.*"temp", O_WRONLY\|O_CREAT\|O_EXCL)"));
  ASSERT_TRUE(writing) << "the sort's message never reached the terminal";
  ASSERT_TRUE(temp) << trace;
  EXPECT_LT(*writing, *temp) << "the sorted copy was made before its message was shown";
}

}  // namespace
}  // namespace maillist
