// Print jobs through libcups: one request to the scheduler, no lp spawned.
#include "sheets/print_job.h"

#include <cups/cups.h>
#include <cups/pwg.h>

#include <cmath>
#include <memory>

namespace maillist::sheets {
namespace {

using Dest = std::unique_ptr<cups_dest_t, void (*)(cups_dest_t*)>;

void free_dest(cups_dest_t* d) { cupsFreeDests(1, d); }

std::string last_error() {
  const char* e = cupsLastErrorString();
  return e != nullptr && *e != '\0' ? e : "the print job failed";
}

}  // namespace

std::string media_name(const SheetTemplate& t) {
  // pwgMediaForSize takes hundredths of millimetres and names a known size,
  // or makes up a custom one.
  const int w = static_cast<int>(std::lround(t.paper_width / kPointsPerMm * 100));
  const int h = static_cast<int>(std::lround(t.paper_height / kPointsPerMm * 100));
  const pwg_media_t* m = pwgMediaForSize(w, h);
  return m != nullptr && m->pwg != nullptr ? m->pwg : "custom_" + std::to_string(w) + "x" + std::to_string(h);
}

PrintResult print_pdf(const std::string& pdf_path, const std::string& printer, const std::string& media,
                      const std::string& title) {
  PrintResult result;
  Dest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.empty() ? nullptr : printer.c_str(), nullptr), free_dest);
  if (!dest) {
    result.outcome = PrintOutcome::no_destination;
    result.message = printer.empty() ? "no default printer: " + last_error() : printer + ": " + last_error();
    return result;
  }
  result.destination = dest->name;

  // A raw queue lists no supported options, so none is checked against the
  // destination: the job simply asks for them.
  cups_option_t* options = nullptr;
  int count = 0;
  count = cupsAddOption("media", media.c_str(), count, &options);
  count = cupsAddOption("print-scaling", "none", count, &options);

  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, title.c_str(), count, options);
  if (job == 0) {
    cupsFreeOptions(count, options);
    result.message = last_error();
    return result;
  }
  cupsFreeOptions(count, options);
  bool ok =
      cupsStartDocument(CUPS_HTTP_DEFAULT, dest->name, job, title.c_str(), CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
  if (ok) {
    std::FILE* f = std::fopen(pdf_path.c_str(), "rb");
    ok = f != nullptr;
    char buf[65536];
    std::size_t n = 0;
    while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      ok = cupsWriteRequestData(CUPS_HTTP_DEFAULT, buf, n) == HTTP_STATUS_CONTINUE;
    }
    if (f != nullptr) {
      if (std::ferror(f)) ok = false;
      std::fclose(f);
    }
  }
  // Finishing sends the end of the document; the scheduler's answer says
  // whether it took the job.
  const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, dest->name);
  if (!ok || status > IPP_STATUS_OK_CONFLICTING) {
    result.message = last_error();
    cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, job, 0);
    return result;
  }
  result.outcome = PrintOutcome::sent;
  result.job_id = job;
  return result;
}

}  // namespace maillist::sheets
