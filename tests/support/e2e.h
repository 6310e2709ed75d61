// What the end-to-end tests share: the built program and the menu's prompt
// row as tmux shows it.
#pragma once

#include <string>

namespace maillist::test {

inline const std::string kBinary = MAILLIST_BINARY;
inline const std::string kMenuPrompt = "                  Enter the Number of Your Choice....";

}  // namespace maillist::test
