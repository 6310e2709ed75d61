// maillist letters, in two halves as the labels are (labels_module.h): the
// options parsed in the executable, the work in the label-sheet module.
#pragma once

#include <optional>
#include <string>

#include "cli/context.h"
#include "cli/labels_module.h"

namespace maillist {

// The options of `maillist letters`, as the command line gave them.
struct LettersArgs {
  std::string letter;  // the letter file
  std::string window;  // empty: from the paper
  std::string paper;   // empty: from the window, else the locale
  std::optional<std::string> date;
  // What the letters take as the labels do: -o, the font and --size, the
  // sender, --match and --sort, --data or --from and its reading, --print.
  LabelsArgs common;
};

inline constexpr const char* kLettersEntryName = "maillist_letters_main";
inline constexpr double kLetterSize = 11;  // points, the default --size

}  // namespace maillist

extern "C" int maillist_letters_main(const maillist::LettersArgs* args, maillist::CliContext* context);
