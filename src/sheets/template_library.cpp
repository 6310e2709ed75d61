// The template library: folders of template files, the products in them,
// the template --template names and the listing of products.
#include "sheets/template_library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <unordered_map>

#include "core/interchange/interchange.h"
#include "core/interchange/text_encoding.h"

namespace maillist::sheets {
namespace {

// A chain of aliases longer than this goes round in a circle.
constexpr int kLongestAliasChain = 16;
// The parts a usage message names before it says how many more there are.
constexpr std::size_t kPartsShown = 10;

// The NUL between the two keeps pairs apart that would otherwise run together: "ab" with "c" and
// "a" with "bc" give different keys.
std::string key(std::string_view brand, std::string_view part) { return ascii_lowered(brand) + '\0' + ascii_lowered(part); }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The name must not be empty, since front() is read unchecked; readdir never yields an empty one.
// The test for a leading dot drops hidden files as well as "." and "..".
bool is_template_file_name(std::string_view name) {
  return name.front() != '.' && (ends_with(name, ".xml") || ends_with(name, ".xml.gz") || ends_with(name, ".template"));
}

// A folder counts as well as a file, and a stat that fails for whatever reason counts as not
// there.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The template files of a folder, in the order of their names.
std::vector<std::string> template_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that is missing or cannot be opened is the same as an empty one: no error is raised,
  // so callers may pass folders that do not exist.
  if (dir == nullptr) return names;
  while (const dirent* d = ::readdir(dir)) {
    if (is_template_file_name(d->d_name)) names.emplace_back(d->d_name);
  }
  ::closedir(dir);
  // readdir promises no order. Sorting makes it repeatable which of two files defining the same
  // product is read first, and so which one stands.
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = folder + "/" + n;
  return names;
}

// The entries by brand and part, whatever the case of their letters.
using Lookup = std::unordered_map<std::string, const TemplateEntry*>;

// emplace leaves an existing key alone, so the first entry of a name wins. The pointers lead into
// `entries`, which must outlive the lookup and must not grow or move while it is used.
Lookup index(const std::vector<TemplateEntry>& entries) {
  Lookup found;
  for (const TemplateEntry& e : entries) found.emplace(key(e.brand, e.part), &e);
  return found;
}

// Where an alias's part is looked for when its own file lacks it.
using Elsewhere = std::function<const Product*(const std::string& name)>;

// The product of an entry: an alias follows its chain through `local`, then
// `elsewhere`.
Product resolve(const TemplateEntry& e, const Lookup& local, const Elsewhere& elsewhere) {
  Product p{e.name(), e.brand, e.part, e.file, "", e.sheet, e.fault};
  // An entry with a fault of its own, or one that is no alias, is finished here with its own
  // sheet.
  if (!p.fault.empty() || e.equiv.empty()) return p;
  const TemplateEntry* at = &e;
  // Each turn goes one link further, and the entry itself is the first link. With A an alias of B
  // and B of C, the first turn moves to B and the second takes C's sheet. A chain of 16 aliases
  // still resolves; an entry that names itself uses up all the turns.
  for (int step = 0; step < kLongestAliasChain; ++step) {
    const std::string base = product_name(at->brand, at->equiv);
    // Set on the first turn only, so it names the alias's direct target and not the end of the
    // chain: B in the example of A, B and C.
    if (p.alias_of.empty()) p.alias_of = base;
    const auto found = local.find(key(at->brand, at->equiv));
    // Only a sound alias is followed. One with a fault ends the walk, and its fault is handed on
    // below.
    if (found != local.end() && !found->second->equiv.empty() && found->second->fault.empty()) {
      at = found->second;
      continue;
    }
    // `elsewhere` is asked only when the file itself lacks the part, and may be an empty function.
    // What it returns is already a resolved Product, so its sheet is taken without following
    // anything further.
    const Product* other = found == local.end() && elsewhere ? elsewhere(base) : nullptr;
    if (found == local.end() && other == nullptr) break;
    p.fault = other != nullptr ? other->fault : found->second->fault;
    p.sheet = other != nullptr ? other->sheet : found->second->sheet;
    // The sheet was copied whole from the target and carries the target's name, so the alias's own
    // name is put back. The target's description stays unless the alias has one.
    p.sheet.name = p.name;
    if (!e.description.empty()) p.sheet.description = e.description;
    return p;
  }
  // Reached by the break, when a link is found nowhere, or by running out of turns. The count
  // tells them apart: in a circle the next link is in `local`. The message gives the line and
  // equiv of the entry asked for, while `missing` may lie further down the chain.
  const std::string missing = product_name(at->brand, at->equiv);
  p.fault = e.file + ":" + std::to_string(e.line) + ": Template: equiv \"" + e.equiv + "\": " +
            (local.count(key(at->brand, at->equiv)) != 0 ? "a chain of aliases that does not end"
                                                         : "no part " + missing + " to be found");
  return p;
}

// `names` may be only the first of `total`: 10 names with a total of 12 end in ", and 2 more".
std::string joined(const std::vector<std::string>& names, std::size_t total) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  if (total > names.size()) text += ", and " + std::to_string(total - names.size()) + " more";
  return text;
}

TemplateChoice usage(std::string message) { return {ChoiceOutcome::usage, {}, std::move(message)}; }
TemplateChoice failed(std::string message) { return {ChoiceOutcome::failed, {}, std::move(message)}; }

TemplateChoice chosen(const Product& p) {
  if (!p.fault.empty()) return failed(p.fault);
  return {ChoiceOutcome::chosen, p.sheet, ""};
}

// The file FILE or FILE:PART names: a path, else a file of that name in a
// folder of the library.
struct FileName {
  std::string path;
  std::string given;  // the FILE as written
  // Unset when the whole name is the file. A name ending in a colon sets it to an empty string,
  // which is not the same.
  std::optional<std::string> part;
};

std::optional<std::string> find_file(const std::string& file, const std::vector<std::string>& folders) {
  // The file part of ":5160" is empty. Without this test the folder loop would look for folder +
  // "/", which exists whenever the folder does.
  if (file.empty()) return std::nullopt;
  if (exists(file)) return file;
  // A name with a slash is a path and nothing else, so the folders are not searched for it. Among
  // the folders the earliest one holding the file wins.
  if (file.find('/') != std::string::npos) return std::nullopt;
  for (const std::string& folder : folders) {
    if (exists(folder + "/" + file)) return folder + "/" + file;
  }
  return std::nullopt;
}

std::optional<FileName> file_named(const std::string& name, const std::vector<std::string>& folders) {
  // The whole name is tried before it is split, so a file with a colon in its name can still be
  // given. The split is at the last colon: "a:b.xml:5160" is part 5160 of a:b.xml.
  if (auto path = find_file(name, folders)) return FileName{*path, name, std::nullopt};
  const std::size_t colon = name.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string file = name.substr(0, colon);
  if (auto path = find_file(file, folders)) return FileName{*path, file, name.substr(colon + 1)};
  return std::nullopt;
}

TemplateChoice choose_in_file(const FileName& f, const std::vector<std::string>& folders) {
  const TemplateFileResult r = read_template_file(f.path);
  if (r.outcome != TemplateFileOutcome::loaded) return failed(r.message);
  const TemplateEntry* entry = nullptr;
  if (f.part) {
    for (const TemplateEntry& e : r.entries) {
      // The part may be given alone or as a full product name. The first entry that matches is
      // taken.
      if (ascii_lowered(e.part) == ascii_lowered(*f.part) || names_product(*f.part, e.brand, e.part)) {
        entry = &e;
        break;
      }
    }
  } else if (r.entries.size() == 1) {
    // A file with a single template needs no part; with several and no part, the answer is a usage
    // message listing them.
    entry = &r.entries.front();
  }
  if (entry == nullptr) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < r.entries.size() && i < kPartsShown; ++i) parts.push_back(r.entries[i].name());
    const std::string list = joined(parts, r.entries.size());
    // The example uses the first entry, so `entries` must not be empty here.
    const std::string how = "; name one as FILE:PART, as in --template " + f.given + ":" + r.entries.front().part;
    if (f.part)
      return usage("--template " + f.given + ":" + *f.part + ": no part " + *f.part + " in " + f.given +
                   "; its parts: " + list + how);
    return usage("--template " + f.given + ": " + std::to_string(r.entries.size()) + " templates in it: " + list + how);
  }
  // An alias is looked for in its own file first, then in the library,
  // which is read only then.
  std::optional<TemplateLibrary> library;
  // The library is held outside the lambda because find returns a pointer into it, which resolve
  // reads after the lambda has returned. Later calls reuse the one already read.
  const Elsewhere in_library = [&](const std::string& base) {
    if (!library) library = TemplateLibrary::read(folders);
    return library->find(base);
  };
  return chosen(resolve(*entry, index(r.entries), in_library));
}

std::string unknown_name(const std::string& name, const TemplateLibrary& library) {
  std::string message = "--template " + name + ": no such template, product or file\n  built in: " + builtin_names();
  // The part alone, or with another brand: the products of that part.
  const std::size_t gap = name.find_first_of(" -");
  // The tail is what follows the first space or dash: "Avery 5160" and "Avery-5160" both give
  // "5160".
  const std::string tail = gap == std::string::npos ? "" : ascii_lowered(name.substr(gap + 1));
  std::vector<std::string> near;
  std::size_t count = 0;
  for (const Product& p : library.products()) {
    const std::string part = ascii_lowered(p.part);
    if (part == ascii_lowered(name) || part == tail) {
      // The count goes on after the names stop being kept, so that joined can say how many more
      // there are.
      if (count++ < kPartsShown) near.push_back(p.name);
    }
  }
  if (!near.empty()) message += "\n  products of that part: " + joined(near, count);
  if (library.products().empty()) {
    message += "\n  no template library is installed; apt install glabels-data adds gLabels' some 1,700 products";
  } else {
    message += "\n  " + std::to_string(library.products().size()) +
               " products in the template library: maillist labels --list-templates WORD finds them";
  }
  return message;
}

// The paper as people call it, or its size when it has no name.
std::string paper_text(const SheetTemplate& t) {
  if (t.paper != "Other") return t.paper;
  return pair_text(t.paper_width, t.paper_height, measured_in_inches(t));
}

std::string grid_text(const SheetTemplate& t) {
  std::string text;
  std::size_t grid = 0;
  for (std::size_t i = 0; i < t.layouts.size(); ++i) {
    const Layout& l = t.layouts[i];
    // A grid given twice is one grid (its places are labels once).
    const auto same = [&l](const Layout& o) {
      return o.nx == l.nx && o.ny == l.ny && o.x0 == l.x0 && o.y0 == l.y0 && o.dx == l.dx && o.dy == l.dy;
    };
    if (std::any_of(t.layouts.begin(), t.layouts.begin() + static_cast<std::ptrdiff_t>(i), same)) continue;
    text += (text.empty() ? "" : " + ") + std::to_string(l.nx) + " x " + std::to_string(l.ny);
    grid += static_cast<std::size_t>(l.nx) * static_cast<std::size_t>(l.ny);
  }
  const std::size_t on_paper = positions(t).size();
  if (on_paper < grid) text += " (" + std::to_string(on_paper) + " on the paper)";
  return text;
}

// The columns a UTF-8 text takes: one a character.
std::size_t columns_of(std::string_view text) { return character_count(text, true); }

// The line, when wider than `width` columns, cut to end in "..." there.
std::string cut_to(const std::string& line, std::size_t width) {
  if (columns_of(line) <= width) return line;
  std::size_t keep = 0;
  for (std::size_t seen = 0; keep < line.size(); ++keep) {
    if ((static_cast<unsigned char>(line[keep]) & 0xC0) != 0x80 && ++seen > width - 3) break;
  }
  std::string cut = line.substr(0, keep);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "...";
}

// Only `text` is lowered here; the caller must pass the word already in lower case.
bool holds(std::string_view text, const std::string& lower_word) {
  return ascii_lowered(text).find(lower_word) != std::string::npos;
}

}  // namespace

// The order is the order of precedence: the folders of template_path, then the user's own, then
// the system's. Null pointers are taken as unset.
std::vector<std::string> library_folders(const char* template_path, const char* xdg_data_home, const char* home,
                                         const std::string& system_folder) {
  std::vector<std::string> folders;
  for (std::string_view rest = template_path != nullptr ? template_path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    // Empty pieces are skipped: "/a::/b" gives "/a", then nothing for the colon at the front of
    // ":/b", then "/b". With no colon left, substr takes all the rest.
    if (colon != 0) folders.emplace_back(rest.substr(0, colon));
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
  }
  // As the XDG base directories have it: an unset or empty XDG_DATA_HOME
  // is ~/.local/share.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    folders.push_back(std::string(xdg_data_home) + "/maillist/templates");
  } else if (home != nullptr && home[0] != '\0') {
    folders.push_back(std::string(home) + "/.local/share/maillist/templates");
  }
  if (!system_folder.empty() && exists(system_folder)) folders.push_back(system_folder);
  return folders;
}

// With a name in `until`, reading stops after the first file that holds it; with an empty one,
// every folder is read. A file that cannot be loaded is noted in problems_ and the reading goes
// on.
TemplateLibrary TemplateLibrary::read(const std::vector<std::string>& folders, std::string_view until) {
  TemplateLibrary library;
  std::vector<TemplateEntry> entries;
  const auto names = [until](const TemplateEntry& e) { return names_product(until, e.brand, e.part); };
  bool found = false;
  for (std::size_t f = 0; f < folders.size() && !found; ++f) {
    for (const std::string& file : template_files(folders[f])) {
      TemplateFileResult r = read_template_file(file);
      if (r.outcome == TemplateFileOutcome::loaded) {
        found = !until.empty() && std::any_of(r.entries.begin(), r.entries.end(), names);
        // The whole file is kept even when it ends the search, so aliases between its own entries
        // still resolve.
        entries.insert(entries.end(), std::make_move_iterator(r.entries.begin()),
                       std::make_move_iterator(r.entries.end()));
      } else if (r.outcome != TemplateFileOutcome::no_templates) {
        library.problems_.push_back(r.message);
      }
      if (found) break;
    }
  }
  // False whenever the search stopped early, even if the file it stopped at happened to be the
  // last.
  library.complete_ = !found;
  // The first of a name stands; a later one of the same name is hidden.
  const Lookup first = index(entries);
  for (const TemplateEntry& e : entries) {
    // Comparing addresses tells the standing entry from a later one with the same key. Aliases go
    // through the same index, so they too lead to the standing entry, whichever file it came from.
    if (first.at(key(e.brand, e.part)) == &e) library.products_.push_back(resolve(e, first, Elsewhere()));
  }
  return library;
}

// The pointer leads into products_, so it lasts only until the library is destroyed or assigned
// to.
const Product* TemplateLibrary::find(std::string_view name) const {
  for (const Product& p : products_) {
    if (names_product(name, p.brand, p.part)) return &p;
  }
  return nullptr;
}

// Gives one product for each entry, in the same order and with duplicates kept, unlike read.
// `library` may be null; then aliases are looked for among the entries alone.
std::vector<Product> resolve_entries(const std::vector<TemplateEntry>& entries, const TemplateLibrary* library) {
  const Lookup local = index(entries);
  const Elsewhere in_library = [library](const std::string& base) {
    return library != nullptr ? library->find(base) : nullptr;
  };
  std::vector<Product> products;
  for (const TemplateEntry& e : entries) products.push_back(resolve(e, local, in_library));
  return products;
}

// Built-in templates come first, then files, then the library, so a file whose name is also a
// product's is taken before that product.
TemplateChoice choose_template(const std::string& name, const std::vector<std::string>& folders) {
  if (auto builtin = find_builtin(name)) return {ChoiceOutcome::chosen, *builtin, ""};
  if (auto file = file_named(name, folders)) return choose_in_file(*file, folders);
  // The library is read up to the file that holds the product; all of it
  // when the product's alias leads further.
  TemplateLibrary library = TemplateLibrary::read(folders, name);
  const Product* p = library.find(name);
  // In a library read only in part, a fault may just mean that the alias's target is in a file not
  // yet reached. After a full read the fault is final.
  if (p != nullptr && !p->fault.empty() && !library.complete()) {
    library = TemplateLibrary::read(folders);
    // The assignment replaced the products `p` pointed into, so it has to be looked up again.
    p = library.find(name);
  }
  if (p != nullptr) return chosen(*p);
  return usage(unknown_name(name, library));
}

std::string product_listing(const TemplateLibrary& library, std::string_view word) {
  std::vector<Product> all;
  for (const SheetTemplate& t : builtin_templates()) {
    const std::size_t dash = t.name.find('-');
    all.push_back({t.name, t.name.substr(0, dash), t.name.substr(dash + 1), "built-in", "", t, ""});
  }
  all.insert(all.end(), library.products().begin(), library.products().end());

  const std::string w = ascii_lowered(word);
  // Four columns as wide as their longest entry within a bound each (a
  // longer entry pushes the rest of its line along, until the line meets
  // its columns again), then the description; every line cut at 80 columns.
  constexpr std::size_t kColumns = 4;
  constexpr std::array<std::size_t, kColumns> kWidest = {20, 6, 7, 16};
  constexpr std::size_t kLineWidth = 80;
  std::vector<std::array<std::string, kColumns + 1>> rows = {{"TEMPLATE", "PAPER", "LABELS", "SIZE", "DESCRIPTION"}};
  for (const Product& p : all) {
    if (!p.fault.empty()) continue;
    const SheetTemplate& t = p.sheet;
    if (!w.empty() && !holds(p.brand, w) && !holds(p.part, w) && !holds(t.description, w) && !holds(p.name, w)) {
      continue;
    }
    std::string about = t.description;
    if (!p.alias_of.empty()) about = "as " + p.alias_of + ": " + about;
    rows.push_back({p.name, paper_text(t), grid_text(t), label_size_text(t), about});
  }
  if (rows.size() == 1) return {};
  std::array<std::size_t, kColumns> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) {
      if (columns_of(row[i]) <= kWidest[i]) widths[i] = std::max(widths[i], columns_of(row[i]));
    }
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    std::size_t column = 0;  // where the entry's column starts
    std::size_t used = 0;    // the columns the line takes so far
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::size_t at = i == 0 ? 0 : std::max(column, used + 2);
      line += std::string(at - used, ' ') + row[i];
      used = at + columns_of(row[i]);
      if (i < kColumns) column += widths[i] + 2;
    }
    text += cut_to(line, kLineWidth) + "\n";
  }
  return text;
}

}  // namespace maillist::sheets
