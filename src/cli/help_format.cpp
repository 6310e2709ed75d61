/*
 * Lays out help text as lines broken between words. fill does the breaking, carrying the current
 * column from word to word. help_entry puts a name in front and hands the description on with the
 * column it starts at. The HelpFormatter overrides take their texts from CLI11 and pass them
 * through these two, so widths are counted in characters throughout, not bytes.
 */
#include "cli/help_format.h"

#include "core/interchange/interchange.h"

namespace maillist {
namespace {

// The columns a UTF-8 text takes: one a character.
std::size_t columns(std::string_view text) { return character_count(text, true); }

}  // namespace

std::string fill(std::string_view text, std::size_t column, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t at = column;
  bool line_empty = true;  // no word on the line yet
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      out += '\n';
      out.append(indent, ' ');
      at = indent;
      line_empty = true;
      ++i;
      continue;
    }
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = text.find_first_of(" \n", i);
    const std::string_view word = text.substr(i, end == std::string_view::npos ? text.size() - i : end - i);
    // The blank before a word counts too: at column 75 a word of 4 needs 5 and ends at 80, which
    // fits; at column 76 it moves down.
    const std::size_t need = columns(word) + (line_empty ? 0 : 1);
    if (!line_empty && at + need > width) {
      out += '\n';
      out.append(indent, ' ');
      at = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++at;
    }
    out += word;
    at += columns(word);
    line_empty = false;
    i += word.size();
  }
  return out;
}

std::string help_entry(const std::string& name, std::string_view description, std::size_t at) {
  std::string out = "  " + name;
  if (description.empty()) return out + "\n";
  std::size_t column = columns(out);
  // With `at` 30, a name of 27 columns ends at 29 and leaves one blank; one of 28 reaches 30 and
  // sends the description to the next line.
  if (column >= at) {
    out += '\n';
    column = 0;
  }
  out.append(at - column, ' ');
  return out + fill(description, at, at) + "\n";
}

std::string HelpFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
  return help_entry(make_option_name(opt, is_positional) + make_option_opts(opt), make_option_desc(opt),
                    get_column_width());
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
  return help_entry(sub->get_display_name(true), sub->get_description(), get_column_width());
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const std::string desc = CLI::Formatter::make_description(app);
  return desc.empty() ? desc : fill(desc, 0, 0);
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  const std::string footer = app->get_footer();
  // An empty footer must stay empty, or the line end added here would print a blank line.
  return footer.empty() ? footer : fill(footer, 0, 0) + "\n";
}

}  // namespace maillist
