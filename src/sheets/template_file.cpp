// Template files in the gLabels XML format: a Template with its paper, one
// Label-rectangle with its size and corner, its Markup-margin, and one or
// more Layout grids.  Lengths carry their unit (pt, in, mm, cm, pc); a bare
// number is in points.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "sheets/template.h"

namespace maillist::sheets {
namespace {

struct PaperSize {
  const char* id;
  const char* name;
  double width;
  double height;
};

constexpr PaperSize kPapers[] = {
    {"US-Letter", "Letter", 8.5 * kPointsPerInch, 11 * kPointsPerInch},
    {"US-Legal", "Legal", 8.5 * kPointsPerInch, 14 * kPointsPerInch},
    {"A3", "A3", 297 * kPointsPerMm, 420 * kPointsPerMm},
    {"A4", "A4", 210 * kPointsPerMm, 297 * kPointsPerMm},
    {"A5", "A5", 148 * kPointsPerMm, 210 * kPointsPerMm},
    {"A6", "A6", 105 * kPointsPerMm, 148 * kPointsPerMm},
};

struct Unit {
  const char* suffix;
  double points;
};

constexpr Unit kUnits[] = {
    {"pt", 1}, {"in", kPointsPerInch}, {"mm", kPointsPerMm}, {"cm", 10 * kPointsPerMm}, {"pc", 12}};

// A bad element: its line and what is wrong with it.
struct Fault {
  long line;
  std::string element;
  std::string what;
};

struct FirstError {
  bool seen = false;
  int line = 0;
  std::string message;
};

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
using Ctxt = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;

std::string element_name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

bool is(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string text = reinterpret_cast<const char*>(value);
  xmlFree(value);
  return text;
}

Fault fault(const xmlNode* node, std::string what) {
  return {static_cast<long>(xmlGetLineNo(node)), element_name(node), std::move(what)};
}

// A length attribute in points; a missing optional one is `fallback`.
double length(const xmlNode* node, const char* name, std::optional<double> fallback = std::nullopt) {
  const auto text = attribute(node, name);
  if (!text) {
    if (fallback) return *fallback;
    throw fault(node, std::string(name) + " is missing");
  }
  // from_chars, not strtod: the decimal point whatever LC_NUMERIC says.
  const char* begin = text->data();
  while (*begin == ' ') ++begin;
  double value = 0;
  const auto [end, ec] = std::from_chars(begin, text->data() + text->size(), value);
  if (ec != std::errc() || !(value >= 0) || value > 1e6) {
    throw fault(node, std::string(name) + " \"" + *text + "\" is not a length");
  }
  std::string suffix(end, text->data() + text->size());
  while (!suffix.empty() && suffix.back() == ' ') suffix.pop_back();
  if (suffix.empty()) return value;
  for (const Unit& u : kUnits) {
    if (suffix == u.suffix) return value * u.points;
  }
  throw fault(node, std::string(name) + " \"" + *text + "\" has an unknown unit (pt, in, mm, cm or pc)");
}

int count(const xmlNode* node, const char* name) {
  const auto text = attribute(node, name);
  if (!text) throw fault(node, std::string(name) + " is missing");
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text->c_str(), &end, 10);
  if (end == text->c_str() || *end != '\0' || errno != 0 || value < 1 || value > 1000) {
    throw fault(node, std::string(name) + " \"" + *text + "\" is not a count of labels");
  }
  return static_cast<int>(value);
}

const xmlNode* first_child(const xmlNode* node, const char* name) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (is(c, name)) return c;
  }
  return nullptr;
}

SheetTemplate read_template(const xmlNode* node) {
  SheetTemplate t;
  const auto brand = attribute(node, "brand");
  const auto part = attribute(node, "part");
  if (!part) {
    if (attribute(node, "name")) throw fault(node, "name=\"...\" is the old format; give brand and part");
    throw fault(node, "part is missing");
  }
  t.name = brand ? *brand + " " + *part : *part;
  if (attribute(node, "equiv")) throw fault(node, "equiv templates name another part; use that one's file");

  const auto size = attribute(node, "size");
  if (!size) throw fault(node, "size is missing");
  bool known = false;
  for (const PaperSize& p : kPapers) {
    if (*size == p.id) {
      t.paper = p.name;
      t.paper_width = p.width;
      t.paper_height = p.height;
      known = true;
    }
  }
  if (!known) {
    if (!attribute(node, "width") || !attribute(node, "height")) {
      throw fault(node, "size \"" + *size + "\" needs width and height");
    }
    t.paper = *size;
    t.paper_width = length(node, "width");
    t.paper_height = length(node, "height");
  }
  if (t.paper_width <= 0 || t.paper_height <= 0) throw fault(node, "the paper has no area");

  const xmlNode* label = first_child(node, "Label-rectangle");
  if (label == nullptr) {
    for (const char* other : {"Label-round", "Label-ellipse", "Label-cd", "Label-path"}) {
      if (const xmlNode* o = first_child(node, other)) throw fault(o, "only rectangular labels are supported");
    }
    throw fault(node, "Label-rectangle is missing");
  }
  t.label_width = length(label, "width");
  t.label_height = length(label, "height");
  t.round = length(label, "round", 0.0);
  if (t.label_width <= 0 || t.label_height <= 0) throw fault(label, "the label has no area");

  t.margin = kDefaultMargin;
  if (const xmlNode* m = first_child(label, "Markup-margin")) t.margin = length(m, "size");
  if (2 * t.margin >= t.label_width) throw fault(first_child(label, "Markup-margin"), "the margins leave no room");

  for (const xmlNode* c = label->children; c != nullptr; c = c->next) {
    if (!is(c, "Layout")) continue;
    Layout l{count(c, "nx"),       count(c, "ny"),       length(c, "x0", 0.0),
             length(c, "y0", 0.0), length(c, "dx", 0.0), length(c, "dy", 0.0)};
    if ((l.nx > 1 && l.dx < t.label_width - 0.01) || (l.ny > 1 && l.dy < t.label_height - 0.01)) {
      throw fault(c, "the labels overlap (dx, dy smaller than the label)");
    }
    const double right = l.x0 + (l.nx - 1) * l.dx + t.label_width;
    const double bottom = l.y0 + (l.ny - 1) * l.dy + t.label_height;
    if (right > t.paper_width + 0.5 || bottom > t.paper_height + 0.5) throw fault(c, "the labels run off the paper");
    t.layouts.push_back(l);
  }
  if (t.layouts.empty()) throw fault(label, "Layout is missing");
  return t;
}

}  // namespace

TemplateFileResult load_template_file(const std::string& path) {
  TemplateFileResult result;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) {
    result.outcome = TemplateFileOutcome::unreadable;
    result.message = path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return result;
  }
  const std::string text = bytes.str();

  Ctxt ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) {
    result.message = path + ": out of memory";
    return result;
  }
  // The first syntax error is the one to show; later ones follow from it.
  FirstError first;
  ctxt->_private = &first;
  ctxt->sax->serror = [](void* user, xmlErrorPtr e) {
    auto* c = static_cast<xmlParserCtxtPtr>(user);
    auto* f = static_cast<FirstError*>(c->_private);
    if (f->seen || e == nullptr) return;
    f->seen = true;
    f->line = e->line;
    f->message = e->message != nullptr ? e->message : "not XML";
  };
  // No network, no entity expansion, no messages of libxml2's own on stderr.
  Doc doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), path.c_str(), nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
          xmlFreeDoc);
  if (!doc || first.seen) {
    if (!first.seen) {
      const xmlError* e = xmlCtxtGetLastError(ctxt.get());
      first.line = e != nullptr ? e->line : 0;
      first.message = e != nullptr && e->message != nullptr ? e->message : "not XML";
    }
    std::string what = first.message;
    while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
    result.message = path + ":" + std::to_string(first.line) + ": " + what;
    return result;
  }

  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const xmlNode* node = nullptr;
  if (root != nullptr && is(root, "Template")) {
    node = root;
  } else if (root != nullptr && is(root, "Glabels-templates")) {
    node = first_child(root, "Template");
  }
  try {
    if (root == nullptr) throw Fault{1, "XML", "no element"};
    if (node == nullptr) throw fault(root, "no Template in it");
    result.sheet = read_template(node);
    result.outcome = TemplateFileOutcome::loaded;
  } catch (const Fault& f) {
    result.message = path + ":" + std::to_string(f.line) + ": " + f.element + ": " + f.what;
  }
  return result;
}

}  // namespace maillist::sheets
