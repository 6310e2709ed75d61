// Where `maillist labels` loads its label-sheet module from when the system
// cannot say where the executable is (no /proc, as in a chroot or some
// containers): from the build's absolute folder, never from the current
// folder, where anyone may have put a library of that name.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

TEST(SheetsModule, WithoutProcAModulePlantedInTheCurrentFolderNeverRuns) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime reads /proc as the program starts";
#endif
  // A mount namespace of the test's own, in which /proc is covered by an
  // empty file system; the machine's own mounts are left alone.
  const std::string hide_proc = "mount -t tmpfs none /proc || exit 99; ";
  if (run({"unshare", "-m", "sh", "-c", hide_proc + "test ! -e /proc/self"}, "", "", std::chrono::seconds(20)).status != 0)
    GTEST_SKIP() << "cannot hide /proc in a mount namespace of its own here (unshare -m needs root)";
  TempDir dir;
  write_file(dir.file("maillist-sheets.so"), read_file(MAILLIST_PLANTED_MODULE));
  const RunResult r = run({"unshare", "-m", "sh", "-c", hide_proc + "exec \"$0\" labels --list-templates", kBinary},
                          "", dir.path(), std::chrono::seconds(30));
  EXPECT_FALSE(file_exists(dir.file("planted-ran"))) << "the library in the current folder was loaded";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("avery-5160"), std::string::npos) << "the build's own module answers:\n" << r.out << r.err;
}

}  // namespace
}  // namespace maillist::test
