// Sending a PDF to a CUPS destination through libcups.  The job goes to the
// scheduler that cupsServer() names (CUPS_SERVER may point at a socket), not
// to the destination's own URI, and it asks for the template's paper (or the
// envelope) and no scaling, so that the text lands where the page has it.
#pragma once

#include <string>

#include "sheets/template.h"

namespace maillist::sheets {

// The PWG media name of the template's paper ("na_letter_8.5x11in",
// "iso_a4_210x297mm", or a custom size).
std::string media_name(const SheetTemplate& t);

enum class PrintOutcome { sent, no_destination, failed };

struct [[nodiscard]] PrintResult {
  PrintOutcome outcome = PrintOutcome::failed;
  std::string destination;  // the queue the job went to
  int job_id = 0;
  std::string message;  // as CUPS words it, when not sent
};

// Prints the PDF file on `printer`, or on the default destination when it is
// empty, on the paper or envelope that `media` names (a PWG media name).
PrintResult print_pdf(const std::string& pdf_path, const std::string& printer, const std::string& media,
                      const std::string& title);

}  // namespace maillist::sheets
