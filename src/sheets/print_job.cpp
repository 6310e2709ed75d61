// Print jobs through libcups: one request to the scheduler, no lp spawned.
#include "sheets/print_job.h"

#include <cups/cups.h>
#include <cups/pwg.h>

#include <cmath>
#include <cstdio>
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

DestinationList list_destinations() {
  DestinationList list;
  cups_dest_t* dests = nullptr;
  const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // No destination and an error other than "none found": the scheduler did not answer.
  const ipp_status_t status = cupsLastError();
  list.reached = n > 0 || status <= IPP_STATUS_OK_CONFLICTING || status == IPP_STATUS_ERROR_NOT_FOUND;
  if (!list.reached) list.message = std::string(cupsServer()) + " (" + last_error() + ")";
  for (int i = 0; i < n; ++i) {
    // An instance (lpoptions' NAME/INSTANCE) is the same queue with other options: the queue is listed once.
    if (dests[i].instance != nullptr) continue;
    list.destinations.push_back({dests[i].name, dests[i].is_default != 0});
  }
  cupsFreeDests(n, dests);
  return list;
}

PrintJob::PrintJob(const std::string& printer, const std::string& media, const std::string& title) {
  Dest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.empty() ? nullptr : printer.c_str(), nullptr), free_dest);
  if (!dest) {
    result_.outcome = PrintOutcome::no_destination;
    result_.message = printer.empty() ? "no default printer: " + last_error() : printer + ": " + last_error();
    return;
  }
  result_.destination = dest->name;

  // A raw queue lists no supported options, so none is checked against the
  // destination: the job simply asks for them.
  cups_option_t* options = nullptr;
  int count = 0;
  count = cupsAddOption("media", media.c_str(), count, &options);
  count = cupsAddOption("print-scaling", "none", count, &options);
  job_ = cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, title.c_str(), count, options);
  cupsFreeOptions(count, options);
  if (job_ == 0) {
    result_.message = last_error();
    return;
  }
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, dest->name, job_, title.c_str(), CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE) {
    result_.message = last_error();
    cancel();
    return;
  }
  open_ = true;
}

PrintJob::~PrintJob() {
  if (open_) cancel();
}

bool PrintJob::write(const void* bytes, std::size_t n) {
  if (!open_ || !ok_) return false;
  ok_ = cupsWriteRequestData(CUPS_HTTP_DEFAULT, static_cast<const char*>(bytes), n) == HTTP_STATUS_CONTINUE;
  if (!ok_) result_.message = last_error();
  return ok_;
}

PrintResult PrintJob::finish() {
  if (!open_) return result_;
  open_ = false;
  const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, result_.destination.c_str());
  if (!ok_ || status > IPP_STATUS_OK_CONFLICTING) {
    if (ok_) result_.message = last_error();
    cancel();
    return result_;
  }
  result_.outcome = PrintOutcome::sent;
  result_.job_id = job_;
  return result_;
}

void PrintJob::cancel() {
  if (open_) {
    // The document is ended before the job can be cancelled on the same connection.
    open_ = false;
    (void)cupsFinishDocument(CUPS_HTTP_DEFAULT, result_.destination.c_str());
  }
  if (job_ != 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, result_.destination.c_str(), job_, 0);
  job_ = 0;
}

PrintResult print_pdf(const std::string& pdf_path, const std::string& printer, const std::string& media,
                      const std::string& title) {
  PrintJob job(printer, media, title);
  if (!job.started()) return job.result();
  std::FILE* f = std::fopen(pdf_path.c_str(), "rb");
  if (f == nullptr) {
    job.cancel();
    PrintResult result = job.result();
    result.message = pdf_path + ": cannot be read";
    return result;
  }
  char buf[65536];
  std::size_t n = 0;
  bool ok = true;
  while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) ok = job.write(buf, n);
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  if (!ok) {
    job.cancel();
    PrintResult result = job.result();
    if (result.message.empty()) result.message = pdf_path + ": cannot be read";
    return result;
  }
  return job.finish();
}

}  // namespace maillist::sheets
