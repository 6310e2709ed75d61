// maillist labels: each record's label onto sheet stock (Avery 5160 and its
// kin), as a PDF, PNG or SVG pages, or printed through CUPS.  The records
// are read and chosen as export chooses them (--sort, --match); MAILDAT is
// never changed.  This half is built into the label-sheet module; the
// options are parsed in labels_command.cpp.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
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

// How often a wait for standard input looks for an ending signal, which
// the whole run holds.
constexpr int kSignalLookEvery = 200;  // milliseconds

// The records from standard input ("--data -"), read as they come; a
// signal ends the read (the caller looks for it).
RecordList read_standard_input(CliContext& context) {
  RecordList list;
  const int fd = fileno(context.in);
  char buf[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int r = ::poll(&ready, 1, kSignalLookEvery);
    if (r < 0 && errno != EINTR) break;
    if (pending_ending_signal()) return list;
    if (r <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      list.outcome = ReadOutcome::read_error;
      break;
    }
    if (n == 0) break;
    list.bytes.insert(list.bytes.end(), buf, buf + n);
  }
  if (list.bytes.size() % kRecordSize != 0) {
    list.misaligned = true;
    list.bytes.resize((list.bytes.size() / kRecordSize + 1) * kRecordSize, 0xFF);
  }
  return list;
}

// The records from the data file, as the menu reads them.
RecordList read_input(const LabelsArgs& a, CliContext& context) {
  return a.data == "-" ? read_standard_input(context) : read_records(context.io, a.data);
}

// Why the data file gave no records: what it is when it is no plain file.
std::string data_problem(CliContext& context, const std::string& name, ReadOutcome outcome) {
  if (outcome == ReadOutcome::unreadable) {
    const std::string kind = kind_words(kind_of(context.io, name));
    if (!kind.empty()) return "maillist labels: " + name + " " + kind;
  }
  const char* what = outcome == ReadOutcome::missing      ? "no such file"
                     : outcome == ReadOutcome::unreadable ? "cannot be read"
                                                          : "a read failed";
  return "maillist labels: " + name + ": " + what;
}

// A small file read whole; false with errno set when it cannot be.
bool read_small_file(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// The addresses of the --from file, with the import's report of its rows
// on standard error.  0, or the exit status when the file cannot be read
// or is refused, or a row is (without --skip-bad); the report is made then.
int read_from(const LabelsArgs& a, CliContext& context, RecordList& records, bool& rejected) {
  CsvImportOptions options;
  options.encoding = *parse_input_encoding(a.encoding);
  options.header = !a.no_header;
  options.delimiter = a.delimiter == "auto" ? '\0' : a.delimiter == "tab" ? '\t' : a.delimiter[0];
  for (const std::string& m : a.map) options.choices.push_back(*parse_column_choice(m));
  const Countries countries = Countries::installed();
  if (!countries.empty() && countries.find(a.home_country) == nullptr) {
    say(context.err, "maillist labels: --home-country " + a.home_country +
                         ": no such country (an ISO 3166 code such as US or DE, or its English name)");
    return kStatusUsage;
  }
  options.home = {a.home_country, &countries};
  sheets::AddressFile file = sheets::read_address_file(a.from, context.in, std::move(options));
  const std::string name = a.from == "-" ? "standard input" : a.from;
  if (file.outcome != sheets::AddressFile::Outcome::read) {
    say(context.err, "maillist labels: " + name + ": " + file.message);
    return file.outcome == sheets::AddressFile::Outcome::unreadable ? kStatusFailed : kStatusDataError;
  }
  for (const std::string& line : file.report) say(context.err, "maillist labels: " + name + ": " + line);
  for (const auto* rows : {&file.notes, &file.rejected})
    for (const RejectedRow& row : *rows)
      say(context.err, "maillist labels: " + name + ", line " + std::to_string(row.line) + ": " + row.reason);
  if (file.empty > 0)
    say(context.err, "maillist labels: " + name + ": " + std::to_string(file.empty) +
                         (file.empty == 1 ? " row without any of the five fields, skipped"
                                          : " rows without any of the five fields, skipped"));
  if (!file.rejected.empty() && !a.skip_bad) {
    say(context.err, "maillist labels: nothing was written: a row was rejected (--skip-bad labels the good rows)");
    return kStatusDataError;
  }
  records = std::move(file.records);
  rejected = !file.rejected.empty();
  return 0;
}

int run_labels(const LabelsArgs& a, CliContext& context) {
  std::FILE* err = context.err;
  if (a.list_templates) return list_templates(a, context);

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

  // A family asked for that is not installed would come out in another
  // one.  The default family stands in by fontconfig's choice where it is
  // not installed, as it always has.
  std::string font = a.font;
  if (const sheets::FontFamily family = a.font_given ? sheets::font_family(a.font) : sheets::FontFamily{{}, true};
      !family.found) {
    if (!a.font_fallback) {
      say(err, "maillist labels: --font " + a.font + ": no such font family; " + family.drawn +
                   " would stand in (--font-fallback uses it)");
      return kStatusFailed;
    }
    font = family.drawn;
  }

  // The sender's lines, as given or from a file.
  std::vector<std::string> sender;
  if (a.return_address || !a.return_address_file.empty()) {
    std::string text = a.return_address.value_or("");
    if (!a.return_address_file.empty() && !read_small_file(a.return_address_file, text)) {
      say(err, "maillist labels: --return-address-file " + a.return_address_file + ": " + std::strerror(errno));
      return kStatusFailed;
    }
    const std::string where = a.return_address ? "--return-address" : "--return-address-file " + a.return_address_file;
    if (const std::size_t line = sheets::line_not_utf8(text)) {
      say(err, "maillist labels: " + where + ": line " + std::to_string(line) + " is not UTF-8 text");
      return kStatusFailed;
    }
    sender = sheets::return_address_lines(text);
  }

  // The records: streamed from the data file one by one when they are all
  // taken in file order, so that memory does not grow with the list; read
  // whole to be chosen and ordered otherwise.
  const bool from_file = !a.from.empty();
  const bool streamed = a.sort.empty() && !a.match && a.data != "-" && !from_file;
  DataFile file;
  RecordList records;
  std::vector<std::size_t> chosen;
  std::size_t count = 0;
  bool rows_rejected = false;  // --from rows left out with --skip-bad
  if (streamed) {
    if (!file.open(context.io, a.data.c_str(), O_RDONLY | O_NONBLOCK)) {
      say(err, data_problem(context, a.data, errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable));
      return kStatusFailed;
    }
    count = static_cast<std::size_t>((file.length() + kRecordSize - 1) / kRecordSize);
  } else {
    if (from_file) {
      if (const int status = read_from(a, context, records, rows_rejected)) return status;
    } else {
      records = read_input(a, context);
    }
    if (pending_ending_signal()) return kStatusFailed;
    if (records.outcome != ReadOutcome::ok) {
      say(err, data_problem(context, a.data, records.outcome));
      return kStatusFailed;
    }
    std::optional<SortField> sort;
    if (a.sort == "name") sort = SortField::name;
    if (a.sort == "zip") sort = SortField::zip;
    chosen = match_records(records, a.match);
    if (sort) chosen = order_records(records, std::move(chosen), *sort);
    count = chosen.size();
  }
  if (count == 0) {
    say(err, "no records");
    return rows_rejected ? kStatusDataError : 0;
  }

  // Where the pages go: the file asked for; a temporary PDF for the printer
  // alone; else labels.pdf, or labels-1.png ... in the current directory.
  std::string output = a.output;
  bool temporary = false;
  if (output.empty() && print) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/maillist-labels-XXXXXX.pdf";
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0) {
      say(err, "maillist labels: cannot make a temporary file in " + path.substr(0, path.rfind('/')));
      return kStatusFailed;
    }
    close(fd);
    output = path;
    temporary = true;
  } else if (output.empty()) {
    const std::string base = envelope != nullptr ? "envelopes" : "labels";
    output = format == sheets::Format::pdf ? base + ".pdf" : base;
  }
  // No file written may be the data file: the PDF, or any of the pages.
  const std::size_t labels = count * static_cast<std::size_t>(a.copies);
  const std::size_t sheet_size = static_cast<std::size_t>(per_sheet);
  const std::size_t pages = (static_cast<std::size_t>(a.first) - 1 + labels + sheet_size - 1) / sheet_size;
  for (std::size_t page = 1; page <= (format == sheets::Format::pdf ? 1 : pages); ++page) {
    const std::string file =
        format == sheets::Format::pdf ? output : sheets::page_file_name(output, static_cast<int>(page), format);
    for (const std::string& input : {a.data, a.from}) {
      if (input.empty() || !is_the_data_file(context.io, file, input)) continue;
      if (temporary) std::remove(output.c_str());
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
  sheets::SheetWriter writer(options, output, context.io);
  std::array<std::uint8_t, kRecordSize> record;
  bool read_failed = false;
  int signal = 0;
  for (std::size_t k = 0; k < count && !writer.failed(); ++k) {
    // Rendering a label costs far more than asking for a held signal.
    if ((signal = writer.interrupted()) != 0) break;
    const std::size_t index = streamed ? k : chosen[k];
    const std::uint8_t* bytes = streamed ? record.data() : records.record(index);
    if (streamed && !file.read_at(static_cast<std::int64_t>(index) * kRecordSize, record.data(), record.size())) {
      read_failed = true;
      break;
    }
    for (sheets::LineKind kind : writer.add({bytes, static_cast<std::size_t>(kRecordSize)})) {
      say(err, "record " + std::to_string(index + 1) + ": " + std::string(sheets::line_word(kind)) + " shortened");
    }
  }
  if (signal != 0 || read_failed || !writer.finish()) {
    // A signal may also have come while the last page was written out.
    if (signal == 0) signal = writer.interrupted();
    // The file being written keeps what it held; a fresh copy goes.
    writer.abandon();
    if (temporary) std::remove(output.c_str());
    if (signal != 0) {
      say(err, "maillist labels: interrupted; " + (output == "-" ? std::string("standard output") : output) +
                   " is as it was");
      return kStatusSignal + take_ending_signal();
    }
    say(err, read_failed ? data_problem(context, a.data, ReadOutcome::read_error) : "maillist labels: " + writer.error());
    return kStatusFailed;
  }
  if (writer.return_address_shortened()) say(err, "return address shortened");
  std::string where = output == "-" ? "standard output" : output;
  if (format != sheets::Format::pdf) {
    where = writer.files().front() + (writer.files().size() > 1 ? " ... " + writer.files().back() : "");
  }
  if (!temporary && envelope != nullptr) {
    say(err, where + ": " + std::to_string(labels) + (labels == 1 ? " envelope, size " : " envelopes, size ") +
                 a.envelope);
  } else if (!temporary) {
    say(err, where + ": " + std::to_string(labels) + (labels == 1 ? " label on " : " labels on ") +
                 std::to_string(writer.pages()) + (writer.pages() == 1 ? " page" : " pages") + " of " + sheet.name);
  }

  if (print) {
    const std::string media = envelope != nullptr ? std::string(envelope->media) : sheets::media_name(sheet);
    const sheets::PrintResult job = sheets::print_pdf(output, a.printer, media, options.title);
    if (job.outcome == sheets::PrintOutcome::sent) {
      say(context.out, job.destination + "-" + std::to_string(job.job_id));
    } else {
      say(err, "maillist labels: " + job.message);
      status = kStatusFailed;
    }
  }
  if (temporary) std::remove(output.c_str());
  // The labels are written; a signal that came meanwhile ends the run now.
  if (int sig = take_ending_signal()) return kStatusSignal + sig;
  return status == 0 && rows_rejected ? kStatusDataError : status;
}

}  // namespace

}  // namespace maillist

// The module's entry point: the one symbol it exports.
extern "C" __attribute__((visibility("default"))) int maillist_labels_main(const maillist::LabelsArgs* args,
                                                                         maillist::CliContext* context) {
  return maillist::run_labels(*args, *context);
}
