// maillist labels: each record's label onto sheet stock (Avery 5160 and its
// kin), as a PDF, PNG or SVG pages, or printed through CUPS.  The records
// are read and chosen as export chooses them (--sort, --match); MAILDAT is
// never changed.  This half is built into the label-sheet module; the
// options are parsed in labels_command.cpp.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/context.h"
#include "cli/labels_module.h"
#include "cli/transfer.h"
#include "core/record/cp437.h"
#include "core/record/record.h"
#include "core/store/data_file.h"
#include "core/store/paths.h"
#include "core/store/records.h"
#include "core/search/selection.h"
#include "core/sort/sort_keys.h"
#include "core/store/signal_hold.h"
#include "core/interchange/import_rows.h"
#include "sheets/address_file.h"
#include "sheets/envelope.h"
#include "sheets/font_family.h"
#include "sheets/print_job.h"
#include "sheets/sheet_input.h"
#include "sheets/sheet_writer.h"
#include "sheets/template.h"
#include "sheets/template_library.h"

namespace maillist {
namespace {

void say(std::FILE* f, const std::string& line) { std::fprintf(f, "%s\n", line.c_str()); }

// The folders of the template library, from the environment.
std::vector<std::string> template_folders() {
  return sheets::library_folders(std::getenv("MAILLIST_TEMPLATE_PATH"), std::getenv("XDG_DATA_HOME"),
                                 std::getenv("HOME"));
}

int list_templates(const LabelsArgs& a, CliContext& context) {
  const sheets::TemplateLibrary library = sheets::TemplateLibrary::read(template_folders());
  for (const std::string& problem : library.problems()) say(context.err, "maillist labels: " + problem + " (left out)");
  const std::string listing = sheets::product_listing(library, a.list_word);
  if (listing.empty()) {
    say(context.err,
        "maillist labels: --list-templates " + a.list_word + ": no product's brand, part or description holds it");
    return kStatusFailed;
  }
  std::fputs(listing.c_str(), context.out);
  return 0;
}

// The scheduler's printers, one a line: NAME, and " (default)" after the default.
int list_printers(CliContext& context) {
  const sheets::DestinationList list = sheets::list_destinations();
  if (!list.reached) {
    say(context.err, "maillist labels: no CUPS scheduler answers at " + list.message);
    return kStatusFailed;
  }
  if (list.destinations.empty()) say(context.err, "maillist labels: the CUPS scheduler has no printers");
  for (const sheets::Destination& d : list.destinations)
    say(context.out, d.name + (d.is_default ? " (default)" : ""));
  return 0;
}

// Whether the name ends in `tail` (lower case), whatever the case of its letters.
bool ends_with(const std::string& s, const char* tail) {
  const std::string t(tail);
  if (s.size() < t.size()) return false;
  return std::equal(t.begin(), t.end(), s.end() - static_cast<std::ptrdiff_t>(t.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The format asked for, else the one the output's name says, else PDF.
sheets::Format format_of(const LabelsArgs& a) {
  const std::string& f = a.format;
  if (f == "png" || (f.empty() && ends_with(a.output, ".png"))) return sheets::Format::png;
  if (f == "svg" || (f.empty() && ends_with(a.output, ".svg"))) return sheets::Format::svg;
  return sheets::Format::pdf;
}

int run_labels(const LabelsArgs& a, CliContext& context) {
  std::FILE* err = context.err;
  if (a.list_templates) return list_templates(a, context);
  if (a.list_printers) return list_printers(context);

  // The template: a built-in, a template file, a product of the template
  // library, or the locale's paper.
  sheets::SheetTemplate sheet;
  const sheets::EnvelopeSize* envelope = a.envelope.empty() ? nullptr : sheets::find_envelope(a.envelope);
  if (envelope != nullptr) {
    sheet = sheets::envelope_sheet(*envelope);
  } else if (a.sheet.empty()) {
    sheet = sheets::default_template_for_paper_height_mm(sheets::locale_paper_height_mm());
  } else {
    sheets::TemplateChoice choice = sheets::choose_template(a.sheet, template_folders());
    if (choice.outcome != sheets::ChoiceOutcome::chosen) {
      say(err, "maillist labels: " + choice.message);
      return choice.outcome == sheets::ChoiceOutcome::usage ? kStatusUsage : kStatusFailed;
    }
    sheet = std::move(choice.sheet);
  }
  const int per_sheet = static_cast<int>(sheets::positions(sheet).size());
  if (a.first < 1 || a.first > per_sheet) {
    say(err, "maillist labels: --first " + std::to_string(a.first) + ": " + sheet.name + " has " +
                 std::to_string(per_sheet) + " labels a sheet, so 1 to " + std::to_string(per_sheet));
    return kStatusUsage;
  }
  const sheets::Format format = format_of(a);
  const bool print = a.print || !a.printer.empty();
  if (print && format != sheets::Format::pdf) {
    say(err, "maillist labels: --print sends a PDF; PNG and SVG pages cannot be printed");
    return kStatusUsage;
  }
  if (a.output == "-" && print) {
    say(err, "maillist labels: -o -: a PDF sent to standard output cannot be printed too; give a file name");
    return kStatusUsage;
  }
  if (a.output == "-" && format != sheets::Format::pdf) {
    say(err, "maillist labels: -o -: PNG and SVG are one file a page; give a file name");
    return kStatusUsage;
  }
  if (!a.from.empty() && !a.output.empty() && is_the_data_file(context.io, a.output, a.from)) {
    say(err, "maillist labels: -o " + a.output + ": that is the --from file; the labels need a file of their own");
    return kStatusFailed;
  }

  std::string font;
  if (const int status = sheets::choose_font(a, context, "maillist labels", font)) return status;
  std::vector<std::string> sender;
  if (const int status = sheets::read_return_address(a, context, "maillist labels", sender)) return status;
  sheets::ChosenRecords chosen;
  if (const std::optional<int> end = chosen.choose(a, context, "maillist labels")) return *end;
  const std::size_t count = chosen.count();
  const bool from_file = !a.from.empty();

  // Where the pages go: the file asked for; straight into the print job
  // for the printer alone; else labels.pdf, or labels-1.png ... in the
  // current directory.
  std::string output = a.output;
  const bool to_job = output.empty() && print;
  if (output.empty() && !print) {
    const std::string base = envelope != nullptr ? "envelopes" : "labels";
    output = format == sheets::Format::pdf ? base + ".pdf" : base;
  }
  // No file written may be the data file: the PDF, or any of the pages.
  const std::size_t most_labels = count * static_cast<std::size_t>(a.copies);
  const std::size_t sheet_size = static_cast<std::size_t>(per_sheet);
  const std::size_t pages = (static_cast<std::size_t>(a.first) - 1 + most_labels + sheet_size - 1) / sheet_size;
  // Page 0 stands for the list of the pages beside them.
  for (std::size_t page = format == sheets::Format::pdf ? 1 : 0;
       !to_job && page <= (format == sheets::Format::pdf ? 1 : pages); ++page) {
    const std::string file = format == sheets::Format::pdf ? output
                             : page == 0 ? sheets::page_list_name(output, format)
                                         : sheets::page_file_name(output, static_cast<int>(page), format);
    for (const std::string& input : {a.data, a.from}) {
      if (input.empty() || !is_the_data_file(context.io, file, input)) continue;
      say(err, "maillist labels: -o " + a.output + ": " + (file == a.output ? "" : file + " ") + "that is the " +
                   (input == a.from ? "--from file" : "data file") + "; the labels need a file of their own");
      return kStatusFailed;
    }
  }

  sheets::SheetOptions options;
  options.sheet = sheet;
  options.format = format;
  options.dpi = a.dpi;
  options.first = a.first;
  options.copies = a.copies;
  options.outline = a.outline;
  options.font = font;
  options.size = a.size;
  options.keep_blank_lines = a.keep_blank_lines;
  options.title = (envelope != nullptr ? "Envelopes from " : "Labels from ") + (from_file ? a.from : a.data);
  if (envelope != nullptr) {
    options.envelope = *envelope;
    options.return_address = sender;
  }
  options.creator = std::string("maillist ") + kVersion;

  // Each page allocates and frees the same large buffers. By default glibc
  // hands the freed top of the heap back to the kernel after every page and
  // faults it in again for the next: a tenth of the run. Keep it instead;
  // the peak stays what one page needs.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);

  // The font machinery starts threads of its own, and a signal that this
  // thread alone holds would still end the process through one of them:
  // the ending signals are held for the whole run, before any of them starts.
  SignalHold hold;
  int status = 0;
  const std::string media = envelope != nullptr ? std::string(envelope->media) : sheets::media_name(sheet);
  std::optional<sheets::PrintJob> job;
  if (to_job) {
    job.emplace(a.printer, media, options.title);
    if (!job->started()) {
      say(err, "maillist labels: " + job->result().message);
      return kStatusFailed;
    }
  }
  // The output is opened at the first record that has something to show:
  // a list of blank records alone writes nothing.
  std::optional<sheets::SheetWriter> pages_out;
  bool read_failed = false;
  int signal = 0;
  std::size_t blank = 0;
  std::size_t last = 0;  // the number of the record being labelled, from 1
  for (std::size_t k = 0; k < count && !(pages_out && pages_out->failed()); ++k) {
    // Rendering a label costs far more than asking for a held signal.
    // Blank records cost next to nothing: a run of them asks now and then.
    if ((signal = pages_out ? pages_out->interrupted() : k % 65536 == 0 ? hold.pending() : 0) != 0) break;
    const std::uint8_t* bytes = chosen.record(k);
    if (bytes == nullptr) {
      read_failed = true;
      break;
    }
    const std::span<const std::uint8_t> bytes_of_record(bytes, static_cast<std::size_t>(kRecordSize));
    if (record_is_blank(bytes_of_record)) {
      ++blank;
      continue;
    }
    if (!pages_out && job) {
      pages_out.emplace(
          options, [&job](const unsigned char* data, std::size_t n) { return job->write(data, n); }, "the print job");
    } else if (!pages_out) {
      pages_out.emplace(options, output, context.io);
    }
    last = chosen.number(k);
    for (sheets::LineKind kind : pages_out->add(bytes_of_record)) {
      say(err, "record " + std::to_string(chosen.number(k)) + ": " + std::string(sheets::line_word(kind)) +
                   " shortened");
    }
  }
  const std::string blanks =
      std::to_string(blank) + (blank == 1 ? " blank record left out" : " blank records left out");
  if (!pages_out && signal == 0 && !read_failed) {
    if (job) job->cancel();
    say(err, "maillist labels: nothing was written: " +
                 (blank == 1 ? std::string("the one record is blank") : "all " + std::to_string(blank) +
                                                                            " records are blank"));
    return kStatusFailed;
  }
  if (!pages_out) {
    if (job) job->cancel();
    if (signal != 0) {
      say(err, "maillist labels: interrupted; nothing was written");
      return kStatusSignal + take_ending_signal();
    }
    say(err, sheets::data_problem("maillist labels", a.data, ReadOutcome::read_error));
    return kStatusFailed;
  }
  sheets::SheetWriter& writer = *pages_out;
  if (signal != 0 || read_failed || !writer.finish()) {
    // A signal may also have come while the last page was written out.
    if (signal == 0) signal = writer.interrupted();
    // The file being written keeps what it held; a fresh copy goes.
    writer.abandon();
    if (job) job->cancel();
    if (signal != 0) {
      say(err, to_job ? std::string("maillist labels: interrupted; nothing was printed")
                      : "maillist labels: interrupted; " +
                            (output == "-" ? std::string("standard output") : output) + " is as it was");
      return kStatusSignal + take_ending_signal();
    }
    const std::string which = writer.unfit() ? "record " + std::to_string(last) + ": " : "";
    say(err, read_failed ? sheets::data_problem("maillist labels", a.data, ReadOutcome::read_error)
                         : "maillist labels: " + which + (job && !job->result().message.empty() ? job->result().message : writer.error()));
    return kStatusFailed;
  }
  if (const std::vector<char32_t> missing = writer.missing_characters(); !missing.empty()) {
    std::string names;
    for (const char32_t c : missing) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X ", static_cast<unsigned>(c));
      names += (names.empty() ? "" : ", ") + std::string(code);
      append_utf8(names, c);
    }
    say(err, "maillist labels: no installed font draws " + names + (missing.size() == 1 ? "; it is" : "; they are") +
                 " left blank");
  }
  if (writer.return_address_shortened()) say(err, "return address shortened");
  if (blank > 0) say(err, blanks);
  const std::size_t labels = (count - blank) * static_cast<std::size_t>(a.copies);
  std::string where = output == "-" ? "standard output" : output;
  if (format != sheets::Format::pdf) {
    where = writer.files().front() + (writer.files().size() > 1 ? " ... " + writer.files().back() : "");
  }
  if (!to_job && envelope != nullptr) {
    say(err, where + ": " + std::to_string(labels) + (labels == 1 ? " envelope, size " : " envelopes, size ") +
                 a.envelope);
  } else if (!to_job) {
    say(err, where + ": " + std::to_string(labels) + (labels == 1 ? " label on " : " labels on ") +
                 std::to_string(writer.pages()) + (writer.pages() == 1 ? " page" : " pages") + " of " + sheet.name);
  }
  if (const std::size_t removed = writer.removed_pages())
    say(err, std::to_string(removed) + (removed == 1 ? " page" : " pages") + " of the last run removed, as " +
                 sheets::page_list_name(output, format) + " listed");

  if (print) {
    const sheets::PrintResult sent =
        job ? job->finish() : sheets::print_pdf(output, a.printer, media, options.title);
    if (sent.outcome == sheets::PrintOutcome::sent) {
      say(context.out, sent.destination + "-" + std::to_string(sent.job_id));
    } else {
      say(err, "maillist labels: " + sent.message);
      status = kStatusFailed;
    }
  }
  // The labels are written; a signal that came meanwhile ends the run now.
  if (int sig = take_ending_signal()) return kStatusSignal + sig;
  return status == 0 && chosen.rows_rejected() ? kStatusDataError : status;
}

}  // namespace

}  // namespace maillist

// The module's entry point: the one symbol it exports.
extern "C" __attribute__((visibility("default"))) int maillist_labels_main(const maillist::LabelsArgs* args,
                                                                         maillist::CliContext* context) {
  return maillist::run_labels(*args, *context);
}
