// maillist letters: a form letter to each record, its address where a
// window envelope shows it, as a PDF or printed through CUPS.  The records
// are read and chosen as the labels read and choose them; MAILDAT is never
// changed.  This half is built into the label-sheet module; the options are
// parsed in letters_command.cpp.
#include <langinfo.h>
#include <locale.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/context.h"
#include "cli/letters_module.h"
#include "cli/transfer.h"
#include "core/record/record.h"
#include "core/store/paths.h"
#include "core/store/signal_hold.h"
#include "sheets/envelope.h"
#include "sheets/label_lines.h"
#include "sheets/letter_template.h"
#include "sheets/letter_writer.h"
#include "sheets/print_job.h"
#include "sheets/sheet_input.h"
#include "sheets/template.h"

namespace maillist {
namespace {

constexpr const char* kWho = "maillist letters";

void say(std::FILE* f, const std::string& line) { std::fprintf(f, "%s\n", line.c_str()); }

// Today as "January 4, 2027", the month named as LC_TIME names it; in
// English where that locale's text is not UTF-8.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[128];
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  std::size_t n = 0;
  if (loc != static_cast<locale_t>(nullptr)) {
    if (std::string(nl_langinfo_l(CODESET, loc)) == "UTF-8") n = strftime_l(buf, sizeof buf, "%B", &tm, loc);
    freelocale(loc);
  }
  if (n == 0) n = std::strftime(buf, sizeof buf, "%B", &tm);
  return std::string(buf, n) + " " + std::to_string(tm.tm_mday) + ", " + std::to_string(tm.tm_year + 1900);
}

struct Paper {
  double width;
  double height;
};

constexpr Paper kLetterPaper = {8.5 * sheets::kPointsPerInch, 11 * sheets::kPointsPerInch};
constexpr Paper kA4 = {210 * sheets::kPointsPerMm, 297 * sheets::kPointsPerMm};

int run_letters(const LettersArgs& args, CliContext& context) {
  const LabelsArgs& a = args.common;
  std::FILE* err = context.err;
  const bool print = a.print || !a.printer.empty();
  if (a.output == "-" && print) {
    say(err, std::string(kWho) + ": -o -: a PDF sent to standard output cannot be printed too; give a file name");
    return kStatusUsage;
  }
  if (args.date && sheets::line_not_utf8(*args.date) != 0) {
    say(err, std::string(kWho) + ": --date: not UTF-8 text");
    return kStatusUsage;
  }

  // The letter first: a fault in it is the user's to mend before anything else.
  const sheets::LetterParse letter = sheets::read_letter(args.letter);
  if (!letter.ok) {
    say(err, letter.message);
    return kStatusFailed;
  }

  // The window sets the paper, and the paper (asked for, or the locale's) the window.
  std::string paper = args.paper;
  if (paper.empty() && !args.window.empty()) paper = args.window == "us-10" ? "letter" : args.window == "none" ? "" : "a4";
  if (paper.empty()) {
    const int height = sheets::locale_paper_height_mm();
    paper = height == 279 || height == 356 ? "letter" : "a4";
  }
  const std::string window = !args.window.empty() ? args.window : paper == "letter" ? "us-10" : "din-b";
  const Paper size = paper == "letter" ? kLetterPaper : kA4;

  // No file written may be the data file or the --from file.
  const std::string output = !a.output.empty() ? a.output : "letters.pdf";
  for (const std::string& input : {a.data, a.from}) {
    if (input.empty() || output == "-" || !is_the_data_file(context.io, output, input)) continue;
    say(err, std::string(kWho) + ": -o " + output + ": that is the " + (input == a.from ? "--from file" : "data file") +
                 "; the letters need a file of their own");
    return kStatusFailed;
  }

  std::string font;
  if (const int status = sheets::choose_font(a, context, kWho, font)) return status;
  sheets::LetterOptions options;
  if (const int status = sheets::read_return_address(a, context, kWho, options.return_address)) return status;
  sheets::ChosenRecords chosen;
  if (const std::optional<int> end = chosen.choose(a, context, kWho)) return *end;
  const std::string date = args.date.value_or(today());

  // Printed alone, the PDF is streamed into the print job as it is made.
  const bool to_job = print && a.output.empty();
  options.window = *sheets::find_window(window);
  options.paper_width = size.width;
  options.paper_height = size.height;
  options.font = font;
  options.size = a.size;
  options.title = "Letters from " + (a.from.empty() ? a.data : a.from);
  options.creator = std::string("maillist ") + kVersion;
  // Pages allocate and free the same buffers: keep the top of the heap (see the labels).
  mallopt(M_TRIM_THRESHOLD, 64 << 20);

  // The font machinery starts threads of its own: the ending signals are
  // held for the whole run, before any of them starts.
  SignalHold hold;
  sheets::SheetTemplate page;
  page.paper_width = size.width;
  page.paper_height = size.height;
  const std::string media = sheets::media_name(page);
  std::optional<sheets::PrintJob> job;
  if (to_job) {
    job.emplace(a.printer, media, options.title);
    if (!job->started()) {
      say(err, std::string(kWho) + ": " + job->result().message);
      return kStatusFailed;
    }
  }
  std::optional<sheets::LetterWriter> writer;  // opened at the first record that is not blank
  std::size_t letters = 0;
  std::size_t blank = 0;
  bool read_failed = false;
  int signal = 0;
  for (std::size_t k = 0; k < chosen.count() && !(writer && writer->failed()); ++k) {
    if ((signal = writer ? writer->interrupted() : hold.pending()) != 0) break;
    const std::uint8_t* bytes = chosen.record(k);
    if (bytes == nullptr) {
      read_failed = true;
      break;
    }
    const std::span<const std::uint8_t> record(bytes, static_cast<std::size_t>(kRecordSize));
    if (record_is_blank(record)) {
      ++blank;
      continue;
    }
    if (!writer && job) {
      writer.emplace(
          options, [&job](const unsigned char* data, std::size_t n) { return job->write(data, n); }, "the print job",
          context.io);
    } else if (!writer) {
      writer.emplace(options, output, context.io);
    }
    std::vector<std::string> address;
    for (sheets::LabelLine& line : sheets::label_lines(record, false)) address.push_back(std::move(line.text));
    writer->add(address, sheets::fill_letter(letter.letter, sheets::letter_values(record, date)));
    ++letters;
  }
  const bool written = writer && signal == 0 && !read_failed && writer->finish();
  if (!written) {
    if (writer && signal == 0) signal = writer->interrupted();
    if (writer) writer->abandon();
    if (job) job->cancel();
    if (signal != 0) {
      say(err, to_job ? std::string(kWho) + ": interrupted; nothing was printed"
                      : std::string(kWho) + ": interrupted; " +
                            (output == "-" ? std::string("standard output") : output) + " is as it was");
      return kStatusSignal + take_ending_signal();
    }
    if (read_failed) {
      say(err, sheets::data_problem(kWho, a.data, ReadOutcome::read_error));
    } else if (!writer) {
      say(err, std::string(kWho) + ": nothing was written: " +
                   (blank == 1 ? std::string("the one record is blank") : "all " + std::to_string(blank) +
                                                                              " records are blank"));
    } else {
      say(err, std::string(kWho) + ": " +
                   (job && !job->result().message.empty() ? job->result().message : writer->error()));
    }
    return kStatusFailed;
  }
  if (!to_job) {
    say(err, (output == "-" ? std::string("standard output") : output) + ": " + std::to_string(letters) +
                 (letters == 1 ? " letter on " : " letters on ") + std::to_string(writer->pages()) +
                 (writer->pages() == 1 ? " page" : " pages") +
                 (blank > 0 ? ", " + std::to_string(blank) + (blank == 1 ? " blank record" : " blank records") +
                                  " left out"
                            : std::string()));
  }

  int status = 0;
  if (print) {
    const sheets::PrintResult sent = job ? job->finish() : sheets::print_pdf(output, a.printer, media, options.title);
    if (sent.outcome == sheets::PrintOutcome::sent) {
      say(context.out, sent.destination + "-" + std::to_string(sent.job_id));
    } else {
      say(err, std::string(kWho) + ": " + sent.message);
      status = kStatusFailed;
    }
  }
  if (int sig = take_ending_signal()) return kStatusSignal + sig;
  return status == 0 && chosen.rows_rejected() ? kStatusDataError : status;
}

}  // namespace
}  // namespace maillist

// The letters' entry point in the module.
extern "C" __attribute__((visibility("default"))) int maillist_letters_main(const maillist::LettersArgs* args,
                                                                          maillist::CliContext* context) {
  return maillist::run_letters(*args, *context);
}
