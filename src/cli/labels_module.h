// maillist labels, in two halves: the command line parses the options in
// the executable, and the work (templates, drawing, writing the pages,
// printing) runs in the label-sheet module, which is loaded only then, so
// that every other start of the program does without cairo, Pango, libxml2,
// libcups and their kin.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/context.h"
#include "core/record/record.h"

namespace maillist {

// The options of `maillist labels`, as the command line gave them.
struct LabelsArgs {
  std::string output;
  std::string format;
  int dpi = 300;
  std::string sheet;
  bool list_templates = false;
  std::string list_word;  // --list-templates WORD
  bool list_printers = false;
  int first = 1;
  int copies = 1;
  bool outline = false;
  std::string font = "DejaVu Sans";
  bool font_given = false;  // --font named on the command line: it must be there
  bool font_fallback = false;
  double size = 10;
  bool keep_blank_lines = false;
  std::string sort;
  std::optional<std::string> match;
  bool print = false;
  std::string printer;
  std::string data = kDataFileName;
  std::string envelope;  // empty: label sheets
  std::optional<std::string> return_address;
  std::string return_address_file;
  std::string from;  // a CSV, TSV, vCard or LDIF file read instead of the data file
  // How the --from file is read, as import reads it.
  std::string encoding = "auto";
  std::vector<std::string> map;
  bool no_header = false;
  std::string delimiter = "auto";
  bool skip_bad = false;
  std::string home_country = "US";
};

// The module's file name, and the labels' function in it: it does what
// `args` ask with the streams of `context` and returns the exit status.
inline constexpr const char* kSheetsModuleName = "maillist-sheets.so";
inline constexpr const char* kLabelsEntryName = "maillist_labels_main";

}  // namespace maillist

extern "C" int maillist_labels_main(const maillist::LabelsArgs* args, maillist::CliContext* context);
