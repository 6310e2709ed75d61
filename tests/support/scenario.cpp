// The in-process test harness: the golden screens.
#include "support/scenario.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace maillist::test {

// A failed ASSERT returns from this function alone; the calling test goes on unless it checks for
// the failure.
void load_index_from(Scenario& s, std::string_view records) {
  s.put_file("index-source", records);
  DataFile file;
  ASSERT_TRUE(file.open(s.posix, "index-source", O_RDONLY));
  s.prog.name_index.load(file);
  ASSERT_TRUE(file.close());
  // Removes the scratch file, so that it does not turn up among the files the test examines.
  ASSERT_EQ(::unlink(s.path("index-source").c_str()), 0);
}

void expect_golden_screen(const Screen& screen, const std::string& name) {
  std::string path = std::string(MAILLIST_GOLDEN_DIR) + "/" + name + ".txt";
  std::string actual = screen.text();
  const char* update = std::getenv("MAILLIST_UPDATE_GOLDEN");
  // Just the exact value "1" rewrites the file; nothing is compared in that case, so the test
  // passes.
  if (update && std::string(update) == "1") {
    write_file(path, actual);
    return;
  }
  ASSERT_TRUE(file_exists(path)) << "no golden screen " << path << " (run with MAILLIST_UPDATE_GOLDEN=1)";
  std::string expected = read_file(path);
  EXPECT_EQ(actual, expected) << "screen differs from " << path;
}

}  // namespace maillist::test
