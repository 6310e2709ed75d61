// The sender's lines as --return-address and its file give them.
#include "sheets/envelope.h"

#include <gtest/gtest.h>

namespace maillist::sheets {
namespace {

TEST(ReturnAddressLines, LineFeedsAndTypedBackslashNPartLinesAndBlankLinesGo) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    Lines lines;
  } cases[] = {
      {"Sam Sender\\n9 Home Road", {"Sam Sender", "9 Home Road"}},
      {"Sam Sender\n9 Home Road\n", {"Sam Sender", "9 Home Road"}},
      {"Sam Sender\r\n\r\n  \n9 Home Road\\n\\n", {"Sam Sender", "9 Home Road"}},
      {"C:\\new\\tab", {"C:", "ew\\tab"}},  // \n parts lines wherever it is typed
      {"ends in a backslash\\", {"ends in a backslash\\"}},
      {"", {}},
      // macOS's decomposed accents, composed: one character each.
      {"Zoe\u0308 Jose\u0301\n1 Rue\u0301", {"Zo\u00EB Jos\u00E9", "1 Ru\u00E9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(return_address_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace maillist::sheets
