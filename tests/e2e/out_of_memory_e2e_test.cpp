// A list larger than the memory the program may have (ulimit -v): an
// import of a few rows goes through, since it looks at the list a block at
// a time, and a command that needs the whole list ends with "out of
// memory", status 1 and no file changed, never with an abort.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

constexpr off_t kListBytes = off_t{160} << 20;  // 1,310,720 records of zero bytes, no disk blocks
constexpr const char* kLimitKiB = "65536";       // 64 MiB of address space

const std::string kRow = "Company,Name,Street,City State Zip,Phone\r\nNew Co,New Name,9 New St,\"Bend, OR 97701\",5559999\r\n";

RunResult run_limited(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", std::string("ulimit -v ") + kLimitKiB + " && exec \"$0\" \"$@\"", kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "", dir, std::chrono::seconds(60));
}

TEST(OutOfMemory, AListLargerThanMemoryIsImportedIntoOrRefusedWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any ulimit -v leaves";
#endif
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // its last line
  } cases[] = {
      {{"duplicates", "--remove"}, 1, "maillist duplicates: out of memory\n"},
      {{"import", "new.csv"}, 0, "maillist import: 1 record imported, 0 skipped as duplicates, 0 rejected\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    write_file(dir.file("new.csv"), kRow);
    write_file(dir.file("MAILDAT"), "");
    ASSERT_EQ(truncate(dir.file("MAILDAT").c_str(), kListBytes), 0);
    const RunResult r = run_limited(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_GE(r.err.size(), c.err.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("MAILDAT").c_str(), &st), 0);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"MAILDAT", "new.csv"}));
    if (c.status != 0) {
      EXPECT_EQ(st.st_size, kListBytes);
      EXPECT_EQ(st.st_blocks, 0) << "MAILDAT was written";
      continue;
    }
    // The old records, then the new one.
    EXPECT_EQ(st.st_size, kListBytes + 128);
    const std::string tail = read_file(dir.file("MAILDAT")).substr(static_cast<std::size_t>(kListBytes) - 128);
    EXPECT_EQ(tail, std::string(128, '\0') + make_record("New Co", "New Name", "9 New St", "Bend, OR 97701", "5559999"));
  }
}

}  // namespace
}  // namespace maillist::test
