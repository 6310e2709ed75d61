// The manual page beside the built program's --help texts: every option that
// `maillist --help` or a subcommand's --help shows, and every word offered
// as one of its values, is in the manual's part on that command; and no line
// of any --help is wider than 80 columns.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/files.h"
#include "support/subprocess.h"

namespace maillist {
namespace {

constexpr std::size_t kWidth = 80;

struct Help {
  std::string command;  // empty for the program itself
  std::string text;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program's --help, then each subcommand's, the subcommands taken from
// the program's list of them.
std::vector<Help> helps() {
  std::vector<Help> all;
  const test::RunResult top = test::run({test::kBinary, "--help"});
  EXPECT_EQ(top.status, 0);
  all.push_back({"", top.out});
  bool listing = false;
  for (const std::string& line : lines_of(top.out)) {
    if (line.rfind("Subcommands", 0) == 0) listing = true;
    // "  NAME  description"; a description's further lines are indented deeper.
    else if (listing && line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ')
      all.push_back({line.substr(2, line.find(' ', 2) - 2), ""});
  }
  for (Help& h : all) {
    if (h.command.empty()) continue;
    const test::RunResult r = test::run({test::kBinary, h.command, "--help"});
    EXPECT_EQ(r.status, 0) << h.command;
    h.text = r.out;
  }
  return all;
}

// What a --help line shows as an option: its names ("-o", "--output") and
// the words of its values ("{csv,tsv,vcard}"); nothing for other lines.
struct Shown {
  std::vector<std::string> names;
  std::vector<std::string> values;
};

Shown shown(const std::string& line) {
  Shown s;
  // An option's line begins "  -"; a description's further lines begin deeper.
  if (line.rfind("  -", 0) != 0) return s;
  const std::string left = line.substr(2, line.find("  ", 2) - 2);
  std::stringstream names(left.substr(0, left.find(' ')));
  for (std::string name; std::getline(names, name, ',');) s.names.push_back(name);
  static const std::regex choices(R"(\{([^}]*)\})");
  static const std::regex word(R"([A-Za-z0-9][A-Za-z0-9_.-]*)");
  for (std::sregex_iterator m(left.begin(), left.end(), choices), end; m != end; ++m) {
    std::stringstream values((*m)[1].str());
    for (std::string v; std::getline(values, v, ',');)
      if (std::regex_match(v, word)) s.values.push_back(v);
  }
  return s;
}

// The manual's lines with roff's escapes for dashes, fonts and quotes undone.
std::vector<std::string> manual() {
  std::string text = test::read_file(MAILLIST_MANUAL);
  static const std::regex escapes(R"(\\f[BIRP]|\\&)");
  text = std::regex_replace(text, escapes, "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\\(dq)"), "\"");
  return lines_of(text);
}

bool heading(const std::string& line) { return line.rfind(".SH", 0) == 0 || line.rfind(".SS", 0) == 0; }

// The manual's part on `command`: from the first heading whose words name it
// to the next heading at its level or above; the whole page for the program.
std::string part_on(const std::vector<std::string>& page, const std::string& command) {
  std::string part;
  if (command.empty()) {
    for (const std::string& line : page) part += line + "\n";
    return part;
  }
  const std::regex names("(^|[^a-z])" + command + "([^a-z]|$)", std::regex::icase);
  std::size_t i = 0;
  while (i < page.size() && !(heading(page[i]) && std::regex_search(page[i].substr(3), names))) ++i;
  if (i == page.size()) return part;
  const bool section = page[i].rfind(".SH", 0) == 0;
  part = page[i] + "\n";
  for (++i; i < page.size(); ++i) {
    if (page[i].rfind(".SH", 0) == 0 || (!section && heading(page[i]))) break;
    part += page[i] + "\n";
  }
  return part;
}

// Whether `word` stands in `text` as a word of its own: no letter, digit or
// dash on either side.
bool holds(const std::string& text, const std::string& word) {
  auto inside = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !inside(text[at - 1])) && (end == text.size() || !inside(text[end]))) return true;
  }
  return false;
}

// The columns a line of UTF-8 takes: one a character.
std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  for (char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string named(const Help& h) { return h.command.empty() ? "maillist" : "maillist " + h.command; }

TEST(Manual, ListsEveryOptionOfEveryHelp) {
  const std::vector<Help> all = helps();
  ASSERT_GT(all.size(), 1u) << "the program lists its subcommands";
  const std::vector<std::string> page = manual();
  const std::string whole = part_on(page, "");
  for (const Help& h : all) {
    const std::string part = part_on(page, h.command);
    ASSERT_FALSE(part.empty()) << "the manual has no part headed with the word " << h.command;
    for (const std::string& line : lines_of(h.text)) {
      const Shown s = shown(line);
      for (const std::string& name : s.names) {
        // Every subcommand's --help is said once, for all of them.
        const std::string& where = name == "-h" || name == "--help" ? whole : part;
        EXPECT_TRUE(holds(where, name)) << named(h) << " " << name << " is not in the manual's part on it";
      }
      for (const std::string& value : s.values)
        EXPECT_TRUE(holds(part, value)) << named(h) << ": the value " << value << " (" << line.substr(2)
                                        << ") is not in the manual's part on it";
    }
  }
}

TEST(Manual, EveryHelpFitsEightyColumns) {
  for (const Help& h : helps()) {
    ASSERT_FALSE(h.text.empty()) << named(h);
    for (const std::string& line : lines_of(h.text))
      EXPECT_LE(columns(line), kWidth) << named(h) << " --help:\n" << line;
  }
}

// The manual as groff sets it, wide and unhyphenated, its runs of blanks as one.
std::string rendered_manual() {
  const test::RunResult r = test::run({"groff", "-man", "-Tutf8", "-rLL=300n", "-rHY=0", "-P-cbou", MAILLIST_MANUAL});
  EXPECT_EQ(r.status, 0) << r.err;
  return std::regex_replace(r.out, std::regex("[ \t]+"), " ");
}

TEST(Manual, RendersWithoutWarningsAndItsEnvironmentNamesEveryVariableRead) {
  if (test::run({"sh", "-c", "command -v groff"}).status != 0) GTEST_SKIP() << "no groff (Debian groff-base)";
  const test::RunResult warnings = test::run({"groff", "-man", "-Tutf8", "-ww", "-z", MAILLIST_MANUAL});
  EXPECT_EQ(warnings.err, "");
  const std::string text = rendered_manual();
  EXPECT_NE(text.find("default template of maillist labels: avery-5160 for Letter, avery-l7160 for A4"),
            std::string::npos);
  const std::size_t from = text.find("\nENVIRONMENT\n");
  const std::size_t to = text.find("\nSEE ALSO\n");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
  const std::string environment = text.substr(from, to - from);
  // Every variable the program's own code reads, by the sources.
  const test::RunResult read =
      test::run({"grep", "-rhoE", "getenv\\(\"[A-Z_]+\"\\)", MAILLIST_SOURCES});
  std::set<std::string> names;
  std::istringstream in(read.out);
  for (std::string call; std::getline(in, call);) names.insert(call.substr(8, call.size() - 10));
  EXPECT_TRUE(names.contains("MAILLIST_TEMPLATE_PATH")) << read.out;
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_search(environment, std::regex("\n " + name + "[ \n,]")))
        << name << " is read but not in the manual's ENVIRONMENT";
  }
}

// What the helps say a command does: what it does now.
TEST(Manual, TheHelpsSayWhatTheCommandsDo) {
  std::string usage_line, from_line;
  for (const Help& h : helps()) {
    const std::vector<std::string> lines = lines_of(h.text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // An entry's description may go on below it, indented deeper.
      std::string entry = lines[i];
      for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind("   ", 0) == 0; ++j) entry += " " + lines[j];
      if (h.command.empty() && lines[i].rfind("  labels ", 0) == 0) usage_line = entry;
      if (h.command == "labels" && lines[i].rfind("  --from FILE", 0) == 0) from_line = entry;
    }
  }
  EXPECT_NE(usage_line.find("envelopes"), std::string::npos) << usage_line;
  EXPECT_NE(from_line.find("LDIF"), std::string::npos) << from_line;
  EXPECT_NE(from_line.find("folder"), std::string::npos) << from_line;
}

// Every command's usage error: its one line, a close name offered for every
// long option slightly mistyped, and the way to its help.
TEST(Manual, AUsageErrorIsOneLineAndTheWayToItsHelp) {
  for (const Help& h : helps()) {
    SCOPED_TRACE(named(h));
    const std::string see = "see `" + named(h) + " --help`\n";
    std::vector<std::string> args = {test::kBinary};
    if (!h.command.empty()) args.push_back(h.command);
    args.push_back("--no-such-option");
    const test::RunResult r = test::run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "maillist: The following argument was not expected: --no-such-option\n" + see);
    for (const std::string& line : lines_of(h.text)) {
      for (const std::string& name : shown(line).names) {
        if (name.rfind("--", 0) != 0 || name.size() < 7 || name == "--help") continue;
        std::string typo = name;
        std::swap(typo[3], typo[4]);
        if (typo == name) continue;
        args.back() = typo;
        const test::RunResult t = test::run(args);
        EXPECT_EQ(t.status, 2) << typo;
        EXPECT_EQ(t.err, "maillist: The following argument was not expected: " + typo + "; did you mean " + name +
                             "?\n" + see);
      }
    }
  }
}

}  // namespace
}  // namespace maillist
