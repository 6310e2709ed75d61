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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/context.h"
#include "cli/labels.h"
#include "cli/transfer.h"
#include "core/store/data_file.h"
#include "core/store/records.h"
#include "core/search/selection.h"
#include "core/sort/sort_keys.h"
#include "core/store/signal_hold.h"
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

// Whether `output` is the data file itself, by whatever name or link.
bool is_the_data_file(const std::string& output, const std::string& data) {
  struct stat out {};
  struct stat in {};
  return data != "-" && ::stat(output.c_str(), &out) == 0 && ::stat(data.c_str(), &in) == 0 &&
         out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

// Whether the data is read as a stream: standard input ("-"), or a data
// file that is no plain file (a FIFO, /dev/null).
bool data_is_stream(const LabelsArgs& a, CliContext& context) {
  struct stat st {};
  return a.data == "-" ||
         (context.io.stat(a.data.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

// The records from the data file, as the menu reads them.
RecordList read_input(const LabelsArgs& a, CliContext& context, bool stream) {
  if (!stream) return read_records(context.io, a.data);
  RecordList list;
  std::FILE* in = a.data == "-" ? context.in : std::fopen(a.data.c_str(), "rb");
  if (in == nullptr) {
    list.outcome = ReadOutcome::unreadable;
    return list;
  }
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) list.bytes.insert(list.bytes.end(), buf, buf + n);
  if (std::ferror(in)) list.outcome = ReadOutcome::read_error;
  if (in != context.in) std::fclose(in);
  if (list.bytes.size() % kRecordSize != 0) {
    list.misaligned = true;
    list.bytes.resize((list.bytes.size() / kRecordSize + 1) * kRecordSize, 0xFF);
  }
  return list;
}

std::string data_problem(const std::string& name, ReadOutcome outcome) {
  const char* what = outcome == ReadOutcome::missing      ? "no such file"
                     : outcome == ReadOutcome::unreadable ? "cannot be read"
                                                          : "a read failed";
  return "maillist labels: " + name + ": " + what;
}

int run_labels(const LabelsArgs& a, CliContext& context) {
  std::FILE* err = context.err;
  if (a.list_templates) return list_templates(a, context);

  // The template: a built-in, a template file, a product of the template
  // library, or the locale's paper.
  sheets::SheetTemplate sheet;
  if (a.sheet.empty()) {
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
  if (format == sheets::Format::pdf && is_the_data_file(a.output, a.data)) {
    say(err, "maillist labels: -o " + a.output + ": that is the data file; the labels need a file of their own");
    return kStatusFailed;
  }

  // The records: streamed from the data file one by one when they are all
  // taken in file order, so that memory does not grow with the list; read
  // whole to be chosen and ordered otherwise.
  const bool from_stream = data_is_stream(a, context);
  const bool streamed = a.sort.empty() && !a.match && !from_stream;
  DataFile file;
  RecordList records;
  std::vector<std::size_t> chosen;
  std::size_t count = 0;
  if (streamed) {
    if (!file.open(context.io, a.data.c_str(), O_RDONLY | O_NONBLOCK)) {
      say(err, data_problem(a.data, errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable));
      return kStatusFailed;
    }
    count = static_cast<std::size_t>((file.length() + kRecordSize - 1) / kRecordSize);
  } else {
    records = read_input(a, context, from_stream);
    if (records.outcome != ReadOutcome::ok) {
      say(err, data_problem(a.data, records.outcome));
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
    return 0;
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
    output = format == sheets::Format::pdf ? "labels.pdf" : "labels";
  }

  sheets::SheetOptions options;
  options.sheet = sheet;
  options.format = format;
  options.dpi = a.dpi;
  options.first = a.first;
  options.copies = a.copies;
  options.outline = a.outline;
  options.font = a.font;
  options.size = a.size;
  options.keep_blank_lines = a.keep_blank_lines;
  options.title = "Labels from " + a.data;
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
    say(err, read_failed ? data_problem(a.data, ReadOutcome::read_error) : "maillist labels: " + writer.error());
    return kStatusFailed;
  }
  const std::size_t labels = count * static_cast<std::size_t>(a.copies);
  std::string where = output == "-" ? "standard output" : output;
  if (format != sheets::Format::pdf) {
    where = writer.files().front() + (writer.files().size() > 1 ? " ... " + writer.files().back() : "");
  }
  if (!temporary) {
    say(err, where + ": " + std::to_string(labels) + (labels == 1 ? " label on " : " labels on ") +
                 std::to_string(writer.pages()) + (writer.pages() == 1 ? " page" : " pages") + " of " + sheet.name);
  }

  if (print) {
    const sheets::PrintResult job = sheets::print_pdf(output, a.printer, sheet, options.title);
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
  return status;
}

}  // namespace

}  // namespace maillist

// The module's entry point: the one symbol it exports.
extern "C" __attribute__((visibility("default"))) int maillist_labels_main(const maillist::LabelsArgs* args,
                                                                         maillist::CliContext* context) {
  return maillist::run_labels(*args, *context);
}
