// maillist letters on the command line: its options, parsed here in the
// executable; the label-sheet module does the work
// (sheets/letters_subcommand.cpp).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/context.h"
#include "cli/letters_module.h"
#include "cli/sheets_module.h"
#include "sheets/sheet_writer.h"

namespace maillist {

// Sets up the letters subcommand around one shared LettersArgs, with the options it has in common
// with labels written into the nested LabelsArgs. The parser checks fixed words, the size range
// and the required letter file, then the callback records whether a font was named and passes the
// whole struct to the module. The callback owns the struct and refers to `context`, which must
// therefore outlive the parse.
void add_letters_command(CLI::App& app, CliContext& context) {
  auto a = std::make_shared<LettersArgs>();
  // A reference into the shared struct, not a copy: what the options write through it reaches the
  // module with the rest.
  LabelsArgs& c = a->common;
  // LabelsArgs starts at 10 points, letters at 11. This has to come before parsing, or it would
  // overwrite a --size the user gave.
  c.size = kLetterSize;
  CLI::App* cmd = app.add_subcommand("letters", "Print a form letter to each record, for window envelopes: PDF or CUPS");
  cmd->footer(
      "LETTER is UTF-8 text: {company}, {name}, {street}, {city_state_zip}, {phone}, {first_name}, {last_name} "
      "and {date} are filled in, {{ and }} write a brace; a blank line ends a paragraph, and a line that begins "
      "with two blanks is kept as it is. Without -o the letters go to letters.pdf here. A window sets the paper "
      "(us-10 Letter, din-a and din-b A4); without one the paper follows the locale (LC_PAPER), and the window "
      "the paper.");
  cmd->add_option("LETTER", a->letter, "the letter's text (UTF-8)")->type_name("")->required();
  cmd->add_option("-o,--output", c.output, "the file to write (- for standard output)")->type_name("FILE");
  // Left out, the window stays empty, which stands for a choice made from the paper.
  cmd->add_option("--window", a->window, "where the address goes: us-10, din-b, din-a or none")
      ->check(CLI::IsMember({"us-10", "din-b", "din-a", "none"}))
      ->type_name("WINDOW");
  cmd->add_option("--paper", a->paper, "letter or a4 (default: the window's, else the locale's)")
      ->check(CLI::IsMember({"letter", "a4"}))
      ->type_name("PAPER");
  CLI::Option* sender =
      cmd->add_option("--return-address", c.return_address, "the sender, above the window (lines parted by \\n)")
          ->type_name("TEXT");
  // Unlike in labels, the sender needs no --envelope here; the two ways of giving it still exclude
  // each other.
  cmd->add_option("--return-address-file", c.return_address_file, "the sender's lines, from FILE")
      ->type_name("FILE")
      ->excludes(sender);
  cmd->add_option("--date", a->date, "what {date} says (default: today, as \"January 4, 2027\")")->type_name("TEXT");
  cmd->add_option("--font", c.font, "font family (default DejaVu Sans)")->type_name("FAMILY");
  cmd->add_flag("--font-fallback", c.font_fallback, "use the family standing in for a missing --font");
  cmd->add_option("--size", c.size, "font size in points of the address and the text (default 11)")
      ->check(point_range(sheets::kSmallestSize, 72))
      ->type_name("PT");
  cmd->add_option("--sort", c.sort, "order by name or zip, as the menu's sort does (MAILDAT is not changed)")
      ->check(CLI::IsMember({"name", "zip"}))
      ->type_name("name|zip");
  cmd->add_option("--match", c.match, "only the records a search for KEY finds (Company and Name)")->type_name("KEY");
  cmd->add_flag("--print", c.print, "send the PDF to the default CUPS printer");
  cmd->add_option("--printer", c.printer, "send the PDF to this CUPS printer")->type_name("NAME");
  add_input_options(*cmd, c, "write to the rows that fit");
  cmd->callback([a, cmd, &context] {
    // Naming the default family explicitly leaves the same text in the field, so the count
    // decides.
    a->common.font_given = cmd->count("--font") > 0;
    // Passes the whole LettersArgs, not just `common`, because the entry point is called with that
    // type. If the module cannot be loaded the status is 1.
    context.status = run_in_sheets_module("letters", kLettersEntryName, *a, context);
  });
}

}  // namespace maillist
