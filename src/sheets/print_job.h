// Sending a PDF to a CUPS destination through libcups.  The job goes to the
// scheduler that cupsServer() names (CUPS_SERVER may point at a socket), not
// to the destination's own URI, and it asks for the template's paper (or the
// envelope) and no scaling, so that the text lands where the page has it.
// The document is streamed into the job as it is made: no file is written
// for it, so a run killed while it prints leaves nothing behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

struct Destination {
  std::string name;
  bool is_default = false;
};

struct [[nodiscard]] DestinationList {
  bool reached = false;  // the scheduler answered
  std::vector<Destination> destinations;
  std::string message;  // as CUPS words it, when not reached
};

// The destinations of the scheduler that cupsServer() names, in its order.
DestinationList list_destinations();

// One print job whose PDF is written into it piece by piece.
class PrintJob {
 public:
  // Finds `printer` (the default destination when it is empty), creates the
  // job on the paper or envelope that `media` names (a PWG media name) and
  // starts its document; started() tells, result() says why not.
  PrintJob(const std::string& printer, const std::string& media, const std::string& title);
  // A job not finished is cancelled.
  ~PrintJob();
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  [[nodiscard]] bool started() const { return open_; }
  // Sends the next bytes of the document; false once a write has failed.
  [[nodiscard]] bool write(const void* bytes, std::size_t n);
  // Ends the document; the scheduler's answer says whether it took the job.
  PrintResult finish();
  // Gives the job up: the scheduler drops what it was sent.
  void cancel();
  const PrintResult& result() const { return result_; }

 private:
  PrintResult result_;
  int job_ = 0;
  bool open_ = false;  // the document is started and not yet finished
  bool ok_ = true;
};

// Prints the PDF file on `printer`, or on the default destination when it is
// empty, on the paper or envelope that `media` names (a PWG media name).
PrintResult print_pdf(const std::string& pdf_path, const std::string& printer, const std::string& media,
                      const std::string& title);

}  // namespace maillist::sheets
