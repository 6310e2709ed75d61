// The layout of every --help: 80 columns at most.  Descriptions, the
// subcommands' lists and the footers are filled word by word to that width,
// so that a new option's text needs no line breaks of its own.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace maillist {

inline constexpr std::size_t kHelpWidth = 80;

// `text` filled to `width` columns: words (runs without blanks) moved whole to
// the next line, which begins with `indent` blanks; the first line starts at
// column `column` (what is already on it).  A line end in `text` begins a new
// line.  A word longer than a line stands alone on its own.
std::string fill(std::string_view text, std::size_t column, std::size_t indent, std::size_t width = kHelpWidth);

// A name and its description, as in "  NAME   description": the description
// begins at column `at` (on the next line when the name reaches it) and is
// filled to the help's width.
std::string help_entry(const std::string& name, std::string_view description, std::size_t at);

// CLI11's layout with every description and footer filled to the width.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* opt, bool is_positional) const override;
  std::string make_subcommand(const CLI::App* sub) const override;
  std::string make_description(const CLI::App* app) const override;
  std::string make_footer(const CLI::App* app) const override;
};

}  // namespace maillist
