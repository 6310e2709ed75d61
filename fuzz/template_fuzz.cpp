// The fuzz target of the template reader: the input is the text of a
// template file (decompressed), read as `maillist labels --template` reads
// one; every template read is then laid out, aliases resolved, positions
// numbered and text fitted into its label, as a run would.  The sanitizers
// catch crashes and undefined behaviour; the watch below checks what must
// hold for whatever the input:
//   - a file not read has a message that names it;
//   - every template read has a paper and a label of some area, at least
//     one label on the sheet and at most 10,000, each lying on the paper
//     (to the few millimetres allowed);
//   - the text fitted into it is at a scale from the least to 1, and keeps
//     at least one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sheets/template.h"
#include "sheets/template_library.h"
#include "sheets/text_fit.h"

namespace {

using namespace maillist::sheets;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "template_fuzz: %s\n", what);
  std::abort();
}

void check_sheet(const SheetTemplate& t) {
  check(t.paper_width > 0 && t.paper_height > 0, "a paper without area");
  check(t.label_width > 0 && t.label_height > 0, "a label without area");
  check(2 * t.margin < t.label_width, "margins wider than the label");
  const std::vector<Position> all = positions(t);
  check(!all.empty() && all.size() <= 10000, "no label on the sheet, or too many");
  for (const Position& p : all) {
    check(p.x >= -kOffPaper && p.y >= -kOffPaper && p.x + t.label_width <= t.paper_width + kOffPaper &&
              p.y + t.label_height <= t.paper_height + kOffPaper,
          "a label off the paper");
  }
  for (const std::vector<double>& widths : {std::vector<double>{50, 120, 80, 100}, std::vector<double>{2000}}) {
    const TextFit f = fit_text(t, widths, 12, 0.6);
    check(f.scale >= 0.6 - 1e-9 && f.scale <= 1, "a scale out of bounds");
    check(f.keep >= 1 && f.keep <= widths.size(), "no line kept");
    check(f.room > 0, "no room");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TemplateFileResult r = read_template_text(text, "fuzz.xml");
  if (r.outcome != TemplateFileOutcome::loaded) {
    check(r.message.rfind("fuzz.xml:", 0) == 0, "a message that does not name the file");
    return 0;
  }
  check(!r.entries.empty(), "a file read without templates");
  for (const Product& p : resolve_entries(r.entries, nullptr)) {
    if (p.fault.empty()) {
      check_sheet(p.sheet);
    } else {
      check(p.fault.rfind("fuzz.xml:", 0) == 0, "a fault that does not name the file");
    }
  }
  return 0;
}
