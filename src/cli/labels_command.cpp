// maillist labels on the command line: its options, parsed here in the
// executable, so that --help and usage errors need no drawing libraries;
// then the label-sheet module is loaded and does the work
// (sheets/labels_subcommand.cpp).
#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/context.h"
#include "cli/labels_module.h"
#include "cli/sheets_module.h"
#include "cli/transfer.h"
#include "sheets/sheet_writer.h"

namespace maillist {
namespace {

// Binds the options of the labels subcommand to fields of one shared LabelsArgs, whose initial
// values are the defaults. CLI11 checks the ranges, the fixed words and which options need or
// exclude each other, so a wrong combination ends as a usage error before the callback runs. After
// a good parse the callback notes what the values alone cannot show, hands the struct to
// run_in_sheets_module and leaves the exit status in the context. The constant bounds --size, in
// points.
constexpr double kLargestSize = 72.0;

}  // namespace

// Parsing happens after this returns, and the callback holds `context` by reference, so the
// context must outlive the parse.
void add_labels_command(CLI::App& app, CliContext& context) {
  // The options keep plain references into this struct; the callback's copy of the pointer keeps
  // it alive until they are written.
  auto a = std::make_shared<LabelsArgs>();
  CLI::App* cmd =
      app.add_subcommand("labels", "Print address labels on sheets (Avery 5160, L7160) or envelopes: PDF, PNG, "
                                   "SVG or CUPS");
  cmd->footer(
      "Without -o and --print the labels go to labels.pdf here; PNG and SVG write one file a page (-o "
      "sheet.png gives sheet-1.png, sheet-2.png, ...). The default template follows the paper of the "
      "locale (LC_PAPER): avery-5160 for Letter, avery-l7160 for A4. --envelope prints to envelopes.pdf, "
      "one envelope a page; --from reads its file as import does, and MAILDAT is not read.");
  cmd->add_option("-o,--output", a->output, "the file to write (- for standard output, PDF only)")->type_name("FILE");
  cmd->add_option("--format", a->format, "pdf, png or svg (default: from the -o name, else pdf)")
      ->check(CLI::IsMember({"pdf", "png", "svg"}))
      ->type_name("FORMAT");
  cmd->add_option("--dpi", a->dpi, "pixels per inch of PNG pages (default 300)")->check(CLI::Range(10, 2400));
  CLI::Option* envelope =
      cmd->add_option("--envelope", a->envelope, "an envelope a record: 10, dl, c5, c6 or monarch")
          ->check(CLI::IsMember({"10", "dl", "c5", "c6", "monarch"}))
          ->type_name("SIZE");
  // Needs --envelope: given without it, the sender is refused as a usage error.
  CLI::Option* sender = cmd->add_option("--return-address", a->return_address,
                                        "the sender, top left (lines parted by \\n)")
                            ->type_name("TEXT")
                            ->needs(envelope);
  cmd->add_option("--return-address-file", a->return_address_file, "the sender's lines, from FILE")
      ->type_name("FILE")
      ->needs(envelope)
      ->excludes(sender);
  cmd->add_option("--template", a->sheet, "a built-in, a product (\"Avery 5160\"), FILE[:PART]")
      ->type_name("NAME|FILE")
      ->excludes(envelope);
  // Takes no word or one: both a bare --list-templates and --list-templates 5160 parse.
  CLI::Option* list =
      cmd->add_option("--list-templates", a->list_word, "list the products (with WORD: those that hold it)")
          ->expected(0, 1)
          ->type_name("[WORD]");
  cmd->add_option("--first", a->first, "start at label N of the first sheet, counted row by row (default 1)")
      ->type_name("N")
      ->excludes(envelope);
  cmd->add_option("--copies", a->copies, "labels of each record (default 1)")
      ->check(CLI::Range(1, 1000))
      ->type_name("N");
  cmd->add_flag("--outline", a->outline, "draw the label borders, for a test print on plain paper");
  cmd->add_option("--font", a->font, "font family (default DejaVu Sans)")->type_name("FAMILY");
  cmd->add_flag("--font-fallback", a->font_fallback, "use the family standing in for a missing --font");
  // Both bounds are allowed: 72 passes, 72.5 is refused with a message naming the range.
  cmd->add_option("--size", a->size, "font size in points, shrunk to 6 where a line needs it (default 10)")
      ->check(point_range(sheets::kSmallestSize, kLargestSize))
      ->type_name("PT");
  cmd->add_flag("--keep-blank-lines", a->keep_blank_lines, "keep the lines of empty fields");
  cmd->add_option("--sort", a->sort, "order by name or zip, as the menu's sort does (MAILDAT is not changed)")
      ->check(CLI::IsMember({"name", "zip"}))
      ->type_name("name|zip");
  cmd->add_option("--match", a->match, "only the records a search for KEY finds (Company and Name)")->type_name("KEY");
  cmd->add_flag("--print", a->print, "send the PDF to the default CUPS printer");
  cmd->add_option("--printer", a->printer, "send the PDF to this CUPS printer")->type_name("NAME");
  cmd->add_flag("--list-printers", a->list_printers,
                "list the CUPS printers, one name a line, the default followed by \" (default)\"")
      ->excludes(list);
  add_input_options(*cmd, *a, "label the rows that fit");
  cmd->callback([a, cmd, list, &context] {
    // The font field has a default, so typing that same family looks like leaving the option out;
    // only the count tells them apart.
    a->font_given = cmd->count("--font") > 0;
    // A bare --list-templates brings no word, so the count, not list_word, shows that it was asked
    // for.
    a->list_templates = list->count() > 0;
    // The entry point is cast to take a pointer to the type of *a, so the name and the struct must
    // belong together. SIGINT (2) during the run gives 130.
    context.status = run_in_sheets_module("labels", kLabelsEntryName, *a, context);
  });
}

}  // namespace maillist
