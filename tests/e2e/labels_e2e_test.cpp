// The whole list printed to "MAILDAT.LST" by the built program, keys from a pipe.
#include <gtest/gtest.h>

#include <string>

#include "screens/label_test_support.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist {
namespace {

using test::make_record;
using test::read_file;
using test::TempDir;

TEST(LabelsEndToEnd, AllLabelsToTheFileThroughAPipe) {
  TempDir dir;
  // The second record leaves the company and the phone empty, so blank fields are checked too.
  const std::string records[] = {
      make_record("Acme", "Jones", "1 Main St", "Springfield, IL 62701", "5551234"),
      make_record("", "Mary Smith", "22 Oak Avenue", "Portland, OR 97201", ""),
  };
  test::write_file(dir.file("MAILDAT"), records[0] + records[1]);
  // Old bytes stand here first, so the exact comparison below fails if the run appends to the file
  // or leaves it alone.
  test::write_file(dir.file("MAILDAT.LST"), "an older list that must go");
  auto r = test::run({MAILLIST_BINARY}, "4\ny\n6\n", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Both labels must come out in the data file's order, with nothing before, between or after
  // them.
  EXPECT_EQ(read_file(dir.file("MAILDAT.LST")),
            test::expected_label(records[0], false) + test::expected_label(records[1], false));
  // Here "prn" would be an ordinary file name, not a printer.
  EXPECT_FALSE(test::file_exists(dir.file("prn")));
  EXPECT_NE(r.out.find("Enter the Number of Your Choice.... 6"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace maillist
