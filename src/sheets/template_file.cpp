// Template files in the gLabels XML format: a collection of Templates, one
// Template alone, or the Template inside a gLabels project; gzipped or not.
// A Template gives its paper, one label (a rectangle with its size and
// corner, a circle, an ellipse or a CD), its Markup-margin and one or more
// Layout grids; or it names another part of its brand as the same sheet
// (equiv).  Lengths carry their unit (pt, in, mm, cm, pc); a bare number is
// in points.
//
// The file is outside input: it is read whole only when it is a plain file
// of at most 16 MiB (decompressed), entities declared in a DTD are refused
// before anything uses them, and the counts that cost libxml2 more than
// linear time (attributes on one element) or memory (nodes) are bounded.
#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sheets/template.h"

namespace maillist::sheets {
namespace {

struct PaperSize {
  const char* id;
  const char* name;
  double width;
  double height;
};

constexpr double in(double inches) { return inches * kPointsPerInch; }
constexpr double mm(double millimetres) { return millimetres * kPointsPerMm; }

// The paper sizes a Template may name, as the gLabels library names them.
constexpr PaperSize kPapers[] = {
    {"US-Letter", "Letter", in(8.5), in(11)},
    {"US-Legal", "Legal", in(8.5), in(14)},
    {"US-Executive", "Executive", in(7.25), in(10.5)},
    {"A0", "A0", mm(841), mm(1189)},
    {"A1", "A1", mm(594), mm(841)},
    {"A2", "A2", mm(420), mm(594)},
    {"A3", "A3", mm(297), mm(420)},
    {"A4", "A4", mm(210), mm(297)},
    {"A5", "A5", mm(148), mm(210)},
    {"A6", "A6", mm(105), mm(148)},
    {"A7", "A7", mm(74), mm(105)},
    {"A8", "A8", mm(52), mm(74)},
    {"A9", "A9", mm(37), mm(52)},
    {"A10", "A10", mm(26), mm(37)},
    {"B0", "B0", mm(1000), mm(1414)},
    {"B1", "B1", mm(707), mm(1000)},
    {"B2", "B2", mm(500), mm(707)},
    {"B3", "B3", mm(353), mm(500)},
    {"B4", "B4", mm(250), mm(353)},
    {"B5", "B5", mm(176), mm(250)},
    {"B6", "B6", mm(125), mm(176)},
    {"B7", "B7", mm(88), mm(125)},
    {"B8", "B8", mm(62), mm(88)},
    {"B9", "B9", mm(44), mm(62)},
    {"B10", "B10", mm(31), mm(44)},
    {"number10", "#10 Envelope", in(4.125), in(9.5)},
    {"monarch", "Monarch Envelope", in(3.875), in(7.5)},
    {"c5", "C5", mm(162), mm(229)},
    {"c6", "C6", mm(114), mm(162)},
    {"dl", "DL", mm(110), mm(220)},
    {"RA0", "RA0", mm(860), mm(1220)},
    {"RA1", "RA1", mm(610), mm(860)},
    {"RA2", "RA2", mm(430), mm(610)},
    {"RA3", "RA3", mm(305), mm(430)},
    {"RA4", "RA4", mm(215), mm(305)},
    {"SRA0", "SRA0", mm(900), mm(1280)},
    {"SRA1", "SRA1", mm(640), mm(900)},
    {"SRA2", "SRA2", mm(450), mm(640)},
    {"SRA3", "SRA3", mm(320), mm(450)},
    {"SRA4", "SRA4", mm(225), mm(320)},
};

// The largest page a PDF holds, 200 in each way.
constexpr double kLargestPaper = 14400;
// Labels a sheet: far more than any stock has, few enough to hold.
constexpr std::size_t kMostLabels = 10000;

struct Unit {
  const char* suffix;
  double points;
};

constexpr Unit kUnits[] = {
    {"pt", 1}, {"in", kPointsPerInch}, {"mm", kPointsPerMm}, {"cm", 10 * kPointsPerMm}, {"pc", 12}};

// libxml2 compares each attribute of an element with every one before it,
// so the time grows with the square of their number: a template has a few.
constexpr int kMostAttributes = 100;
// Elements, attributes, comments and instructions of one file: the largest
// file of the gLabels library has some 5,000; each costs a few hundred bytes.
constexpr long kMostNodes = 200000;

// A bad element: its line and what is wrong with it.
struct Fault {
  long line;
  std::string element;
  std::string what;
};

// What the parse met that ends it: the first syntax error, or what the
// watch below refuses.
struct ParseWatch {
  bool seen = false;
  long line = 0;
  std::string message;
  long nodes = 0;
  startElementNsSAX2Func start_element = nullptr;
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
  auto [end, ec] = std::from_chars(begin, text->data() + text->size(), value);
  // No number at all is none, as gLabels reads it: the library has x0="" and round="in".
  if (ec == std::errc::invalid_argument && (*begin == '\0' || std::isalpha(static_cast<unsigned char>(*begin)))) {
    ec = std::errc();
    end = begin;
  }
  if (ec != std::errc() || !(value >= 0) || value > 1e6) {
    throw fault(node, std::string(name) + " \"" + *text + "\" is not a length");
  }
  std::string suffix(end, text->data() + text->size());
  while (!suffix.empty() && suffix.front() == ' ') suffix.erase(0, 1);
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

void read_paper(const xmlNode* node, SheetTemplate& t) {
  const auto size = attribute(node, "size");
  if (!size) throw fault(node, "size is missing");
  for (const PaperSize& p : kPapers) {
    if (*size == p.id) {
      t.paper = p.name;
      t.paper_width = p.width;
      t.paper_height = p.height;
      return;
    }
  }
  if (!attribute(node, "width") || !attribute(node, "height")) {
    throw fault(node, "size \"" + *size + "\" needs width and height");
  }
  t.paper = *size;
  t.paper_width = length(node, "width");
  t.paper_height = length(node, "height");
  if (t.paper_width <= 0 || t.paper_height <= 0) throw fault(node, "the paper has no area");
  if (t.paper_width > kLargestPaper || t.paper_height > kLargestPaper) {
    throw fault(node, "the paper is larger than 200 in");
  }
}

// The label element, its shape and its box.
const xmlNode* read_label(const xmlNode* node, SheetTemplate& t) {
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (is(c, "Label-rectangle")) {
      t.shape = Shape::rectangle;
      t.label_width = length(c, "width");
      t.label_height = length(c, "height");
      t.round = length(c, "round", 0.0);
    } else if (is(c, "Label-round")) {
      t.shape = Shape::round;
      t.label_width = t.label_height = 2 * length(c, "radius");
    } else if (is(c, "Label-ellipse")) {
      t.shape = Shape::ellipse;
      t.label_width = length(c, "width");
      t.label_height = length(c, "height");
    } else if (is(c, "Label-cd")) {
      t.shape = Shape::cd;
      t.radius = length(c, "radius");
      t.hole = length(c, "hole");
      if (t.hole >= t.radius) throw fault(c, "the hole is as large as the disc");
      // A business-card disc is cut straight to its width and height.
      t.label_width = std::min(length(c, "width", 2 * t.radius), 2 * t.radius);
      t.label_height = std::min(length(c, "height", 2 * t.radius), 2 * t.radius);
    } else if (c->type == XML_ELEMENT_NODE && std::strncmp(reinterpret_cast<const char*>(c->name), "Label-", 6) == 0) {
      throw fault(c, "labels of this shape are not supported (rectangles, circles, ellipses and CDs are)");
    } else {
      continue;
    }
    if (t.label_width <= 0 || t.label_height <= 0) throw fault(c, "the label has no area");
    return c;
  }
  throw fault(node, "Label-rectangle is missing");
}

SheetTemplate read_geometry(const xmlNode* node, const TemplateEntry& entry) {
  SheetTemplate t;
  t.name = entry.name();
  t.description = entry.description;
  read_paper(node, t);
  const xmlNode* label = read_label(node, t);

  t.margin = kDefaultMargin;
  const xmlNode* margin = first_child(label, "Markup-margin");
  if (margin != nullptr) t.margin = length(margin, "size");
  if (2 * t.margin >= t.label_width) {
    throw margin != nullptr ? fault(margin, "the margins leave no room")
                            : fault(label,
                                    "the label is too narrow for the 0.1 in margins text keeps from its "
                                    "edges; a Markup-margin gives smaller ones");
  }

  std::size_t labels = 0;
  for (const xmlNode* c = label->children; c != nullptr; c = c->next) {
    if (!is(c, "Layout")) continue;
    Layout l{count(c, "nx"),       count(c, "ny"),       length(c, "x0", 0.0),
             length(c, "y0", 0.0), length(c, "dx", 0.0), length(c, "dy", 0.0)};
    // Sheets of the library overlap their neighbours by up to 4 %, from
    // rounding; more is a length in the wrong unit.
    if ((l.nx > 1 && l.dx < 0.9 * t.label_width) || (l.ny > 1 && l.dy < 0.9 * t.label_height)) {
      throw fault(c, "the labels overlap (dx, dy smaller than the label)");
    }
    labels += static_cast<std::size_t>(l.nx) * static_cast<std::size_t>(l.ny);
    if (labels > kMostLabels) throw fault(c, "more than 10000 labels a sheet");
    t.layouts.push_back(l);
  }
  if (t.layouts.empty()) throw fault(label, "Layout is missing");
  if (positions(t).empty()) throw fault(label, "the labels run off the paper");
  return t;
}

TemplateEntry read_entry(const xmlNode* node, const std::string& file) {
  TemplateEntry e;
  e.file = file;
  e.line = static_cast<long>(xmlGetLineNo(node));
  try {
    const auto part = attribute(node, "part");
    if (!part) {
      if (attribute(node, "name")) throw fault(node, "name=\"...\" is the old format; give brand and part");
      throw fault(node, "part is missing");
    }
    e.part = *part;
    e.brand = attribute(node, "brand").value_or("");
    e.description = attribute(node, "description").value_or(attribute(node, "_description").value_or(""));
    if (auto equiv = attribute(node, "equiv")) {
      // An empty equiv names no part, and the entry has no geometry of its own.
      if (equiv->empty()) throw fault(node, "equiv names no part");
      e.equiv = *equiv;
    } else {
      e.sheet = read_geometry(node, e);
    }
  } catch (const Fault& f) {
    e.fault = file + ":" + std::to_string(f.line) + ": " + f.element + ": " + f.what;
  }
  return e;
}

// The line of the first start tag with more than kMostAttributes
// attributes, or 0.  Comments, CDATA sections and instructions are passed
// over; inside a tag, an equals sign outside quotes begins an attribute.
long crowded_tag_line(std::string_view text) {
  long line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto pass = [&](std::string_view end) {
    const std::size_t j = text.find(end, i);
    const std::size_t stop = j == std::string_view::npos ? n : j + end.size();
    for (; i < stop; ++i) line += text[i] == '\n';
  };
  while (i < n) {
    const char c = text[i];
    if (c != '<') {
      line += c == '\n';
      ++i;
    } else if (text.compare(i, 4, "<!--") == 0) {
      pass("-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      pass("]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      pass("?>");
    } else {
      const long tag_line = line;
      int equals = 0;
      char quote = 0;
      for (++i; i < n; ++i) {
        const char d = text[i];
        line += d == '\n';
        if (quote != 0) {
          if (d == quote) quote = 0;
        } else if (d == '"' || d == '\'') {
          quote = d;
        } else if (d == '=') {
          if (++equals > kMostAttributes) return tag_line;
        } else if (d == '>' || d == '<') {
          break;
        }
      }
      if (i < n && text[i] == '>') ++i;
    }
  }
  return 0;
}

ParseWatch& watch_of(void* ctx) { return *static_cast<ParseWatch*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

// Ends the parse with `message` at the parser's line; the first reason stands.
void refuse(void* ctx, const std::string& message) {
  ParseWatch& w = watch_of(ctx);
  if (!w.seen) {
    w.seen = true;
    w.line = xmlSAX2GetLineNumber(ctx);
    w.message = message;
  }
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void count_nodes(void* ctx, long n) {
  ParseWatch& w = watch_of(ctx);
  w.nodes += n;
  if (w.nodes > kMostNodes) refuse(ctx, "more than 200000 elements and attributes; no template holds so many");
}

// The first error is the one to show; later ones follow from it.  One of
// the decoder has no line: it reads ahead of the parser.
void note_error(void* ctx, xmlErrorPtr e) {
  ParseWatch& w = watch_of(ctx);
  if (w.seen || e == nullptr) return;
  w.seen = true;
  w.line = e->line;
  w.message = e->message != nullptr ? e->message : "not XML";
}

// libxml2 reports what its decoder and its input cannot read outside the
// parser's context, and would print it on stderr: while a file is read,
// such reports go to the file's watch instead.
class ContextlessErrors {
 public:
  explicit ContextlessErrors(xmlParserCtxtPtr ctxt) : handler_(xmlStructuredError), data_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(ctxt, note_error);
  }
  ~ContextlessErrors() { xmlSetStructuredErrorFunc(data_, handler_); }
  ContextlessErrors(const ContextlessErrors&) = delete;
  ContextlessErrors& operator=(const ContextlessErrors&) = delete;

 private:
  xmlStructuredErrorFunc handler_;
  void* data_;
};

void install_watch(xmlParserCtxtPtr ctxt, ParseWatch& watch) {
  ctxt->_private = &watch;
  xmlSAXHandler* sax = ctxt->sax;
  sax->serror = note_error;
  // An entity declared in the file could stand for anything, and a few
  // nested ones for gigabytes: none is taken.  The predefined ones (&amp;
  // and its kin) and character references need no declaration.
  sax->entityDecl = [](void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
    refuse(ctx, std::string("the DTD declares the entity \"") + reinterpret_cast<const char*>(name) +
                    "\"; entities are not read");
  };
  // Attribute defaults of a DTD would add to every element, unseen.
  sax->attributeDecl = [](void* ctx, const xmlChar* element, const xmlChar* name, int, int, const xmlChar*,
                          xmlEnumerationPtr tree) {
    if (tree != nullptr) xmlFreeEnumeration(tree);
    refuse(ctx, std::string("the DTD declares the attribute \"") + reinterpret_cast<const char*>(name) + "\" of " +
                    reinterpret_cast<const char*>(element) + "; attribute declarations are not read");
  };
  watch.start_element = sax->startElementNs;
  sax->startElementNs = [](void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                           int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                           const xmlChar** attributes) {
    count_nodes(ctx, 1 + nb_namespaces + nb_attributes);
    if (watch_of(ctx).seen) return;
    watch_of(ctx).start_element(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                                attributes);
  };
  sax->comment = [](void* ctx, const xmlChar* value) {
    count_nodes(ctx, 1);
    xmlSAX2Comment(ctx, value);
  };
  sax->processingInstruction = [](void* ctx, const xmlChar* target, const xmlChar* data) {
    count_nodes(ctx, 1);
    xmlSAX2ProcessingInstruction(ctx, target, data);
  };
  sax->cdataBlock = [](void* ctx, const xmlChar* value, int len) {
    count_nodes(ctx, 1);
    xmlSAX2CDataBlock(ctx, value, len);
  };
}

std::string trimmed(std::string what) {
  while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
  return what;
}

}  // namespace

TemplateFileResult read_template_text(std::string_view text, const std::string& name) {
  TemplateFileResult result;
  if (text.size() > kLargestTemplateFile) {
    result.message = name + ": larger than 16 MiB; no template file is so large";
    return result;
  }
  if (const long line = crowded_tag_line(text)) {
    result.message = name + ":" + std::to_string(line) + ": an element with more than 100 attributes";
    return result;
  }

  Ctxt ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) {
    result.message = name + ": out of memory";
    return result;
  }
  ParseWatch watch;
  install_watch(ctxt.get(), watch);
  const ContextlessErrors to_watch(ctxt.get());
  // No network, no DTD loaded, no messages of libxml2's own on stderr.
  Doc doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), name.c_str(), nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES),
          xmlFreeDoc);
  if (!doc || watch.seen) {
    if (!watch.seen) {
      const xmlError* e = xmlCtxtGetLastError(ctxt.get());
      watch.line = e != nullptr ? e->line : 0;
      watch.message = e != nullptr && e->message != nullptr ? e->message : "not XML";
    }
    result.message =
        name + (watch.line > 0 ? ":" + std::to_string(watch.line) : std::string()) + ": " + trimmed(watch.message);
    return result;
  }

  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) {
    result.message = name + ":1: no element";
    return result;
  }
  if (is(root, "Template")) {
    result.entries.push_back(read_entry(root, name));
  } else if (is(root, "Glabels-templates")) {
    for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
      if (is(c, "Template")) result.entries.push_back(read_entry(c, name));
    }
  } else if (is(root, "Glabels-document")) {
    // A project: the first Template is the sheet it is laid out on.
    if (const xmlNode* t = first_child(root, "Template")) result.entries.push_back(read_entry(t, name));
  }
  if (result.entries.empty()) {
    result.outcome = TemplateFileOutcome::no_templates;
    result.message =
        name + ":" + std::to_string(xmlGetLineNo(root)) + ": " + element_name(root) + ": no Template in it";
    return result;
  }
  result.outcome = TemplateFileOutcome::loaded;
  return result;
}

TemplateFileResult read_template_file(const std::string& path) {
  TemplateFileResult result;
  result.outcome = TemplateFileOutcome::unreadable;
  // Not blocking, so that a FIFO does not hang the open; no terminal taken.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.message = path + ": " + std::strerror(errno);
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    result.message = path + ": " +
                     (st.st_mode == 0 ? std::strerror(e)
                      : folder        ? "a folder, not a template file"
                                      : "not a plain file (a device, a FIFO or a socket); only files are read");
    return result;
  }
  // zlib reads a plain file as it is and a gzipped one decompressed, and
  // stops where the bound is.
  gzFile gz = gzdopen(fd, "rb");
  if (gz == nullptr) {
    ::close(fd);
    result.message = path + ": out of memory";
    return result;
  }
  std::string text;
  char buf[65536];
  int n = 0;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) {
    if (text.size() + static_cast<std::size_t>(n) > kLargestTemplateFile) {
      gzclose(gz);
      result.outcome = TemplateFileOutcome::malformed;
      result.message = path + ": larger than 16 MiB (decompressed); no template file is so large";
      return result;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (n < 0) {
    int code = 0;
    const char* what = gzerror(gz, &code);
    result.message =
        path + ": " +
        (code == Z_ERRNO ? std::string(std::strerror(errno)) : "damaged gzip data (" + std::string(what) + ")");
    if (code != Z_ERRNO) result.outcome = TemplateFileOutcome::malformed;
    gzclose(gz);
    return result;
  }
  // Only the close tells of a gzip stream cut short.
  if (gzclose(gz) == Z_BUF_ERROR) {
    result.outcome = TemplateFileOutcome::malformed;
    result.message = path + ": damaged gzip data (cut short)";
    return result;
  }
  return read_template_text(text, path);
}

}  // namespace maillist::sheets
