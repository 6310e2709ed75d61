// The template library: the template files of a few folders (the user's,
// then the gLabels library where it is installed), read once a run, and the
// products they hold by brand and part, aliases (equiv) followed.  Also the
// choice of the template that --template names, and the listing of every
// product that --list-templates prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sheets/template.h"

namespace maillist::sheets {

// Where the gLabels library is installed (Debian's glabels-data).
inline constexpr const char* kGlabelsTemplateFolder = "/usr/share/libglabels-3.0/templates";

// The folders of the library, in the order they are searched: those of
// `template_path` (MAILLIST_TEMPLATE_PATH, colon-separated), the user's own
// (XDG_DATA_HOME/maillist/templates, XDG_DATA_HOME being ~/.local/share
// when unset), then `system_folder` when it is there.  Any may be null.
std::vector<std::string> library_folders(const char* template_path, const char* xdg_data_home, const char* home,
                                         const std::string& system_folder = kGlabelsTemplateFolder);

// A product to print on: a built-in, or a Template of a template file with
// its own geometry or the one of the part it is another name for.
struct Product {
  std::string name;  // "avery-5160", "Avery 5160"
  std::string brand;
  std::string part;
  std::string source;    // the file it comes from, or "built-in"
  std::string alias_of;  // "Avery 7160" when the file gives it as another name for that part
  SheetTemplate sheet;
  std::string fault;  // why it cannot be printed on ("FILE:LINE: Element: what"), or empty
};

class TemplateLibrary {
 public:
  // Reads the template files of `folders` (those ending in .xml, .xml.gz
  // or .template, in the order of their names): an earlier folder's product
  // hides a later one's of the same name.  With `until`, the reading stops
  // after the first file that holds the product it names.
  static TemplateLibrary read(const std::vector<std::string>& folders, std::string_view until = {});
  // Whether every file was read.
  bool complete() const { return complete_; }

  const std::vector<Product>& products() const { return products_; }
  // The product `name` names ("Herma 4283", "herma-4283"), or null.
  const Product* find(std::string_view name) const;
  // The files that could not be read: "FILE:LINE: what is wrong".
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<Product> products_;
  std::vector<std::string> problems_;
  bool complete_ = true;
};

// The products of a template file's entries, each alias given the geometry
// of its part: looked for in the same entries, then in `library` (when not
// null).
std::vector<Product> resolve_entries(const std::vector<TemplateEntry>& entries, const TemplateLibrary* library);

enum class ChoiceOutcome { chosen, usage, failed };

struct [[nodiscard]] TemplateChoice {
  ChoiceOutcome outcome = ChoiceOutcome::failed;
  SheetTemplate sheet;
  std::string message;  // what is wrong, and how to choose, when not chosen
};

// The template `name` names: a built-in; a template file (FILE, or
// FILE:PART for one of many in it; a FILE without a folder is also looked
// for in the library's folders); else a product of the library.
TemplateChoice choose_template(const std::string& name, const std::vector<std::string>& folders);

// Every product, the built-ins first, one a line under a header line: name,
// paper, labels across x down, label size and its description (whether it
// is built in, and the part it is another name for), in columns, 80 at the
// most.  With a `word`, only those whose brand, part or description holds
// it (case does not matter); empty when none does.
std::string product_listing(const TemplateLibrary& library, std::string_view word);

}  // namespace maillist::sheets
