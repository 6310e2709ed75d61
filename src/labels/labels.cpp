// Label printing.  The label output is a text stream: every line feed
// leaves as CR LF, a line feed inside a field included, and every other byte
// goes out as stored.
#include "labels/labels.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "program.h"
#include "store/data_open.h"

namespace maillist {
namespace {

// Bytes of the record that a label shows: Company, Name, Street and the
// first 32 bytes of City-State-Zip.  The Phone is never printed.
constexpr std::size_t kLabelSourceBytes = 117;

// Every source byte may be a line feed and so take two bytes; six line ends
// and the two control codes come on top.
using LabelBytes = std::array<std::uint8_t, 2 * kLabelSourceBytes + 2 * 6 + 4>;

class LabelWriter {
 public:
  explicit LabelWriter(LabelBytes& out) : out_(out) {}
  void put(std::uint8_t b) {
    if (b == '\n') out_[n_++] = '\r';
    out_[n_++] = b;
  }
  // `plain`: the bytes hold no line feed and go out as they are.
  void put(const std::uint8_t* bytes, std::size_t count, bool plain) {
    if (plain) {
      std::memcpy(out_.data() + n_, bytes, count);
      n_ += count;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) put(bytes[i]);
  }
  std::size_t size() const { return n_; }

 private:
  LabelBytes& out_;
  std::size_t n_ = 0;
};

// Whether the n bytes hold a line feed, eight at a time: on a label's 117
// bytes memchr's call costs more than the look itself.
bool has_line_feed(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t found = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes + i, sizeof v);
    v ^= kOnes * '\n';  // a line feed becomes a zero byte
    found |= (v - kOnes) & ~v & kHighs;
  }
  for (; i < n; ++i) found |= bytes[i] == '\n';
  return found != 0;
}

// One line of the label: field I of the record as far as the label shows
// it, and a line end.  Offsets and lengths known when compiling make each
// copy a few moves.
template <std::size_t I>
void put_line(LabelWriter& w, const std::uint8_t* record, bool plain) {
  constexpr std::size_t offset = static_cast<std::size_t>(kFields[I].offset);
  constexpr std::size_t count = std::min(static_cast<std::size_t>(kFields[I].width), kLabelSourceBytes - offset);
  w.put(record + offset, count, plain);
  w.put('\n');
}

// The bytes of the label of the record held in record_buffer.
std::size_t format_label(const Program& p, LabelBytes& out) {
  LabelWriter w(out);
  const std::uint8_t* r = p.record_buffer;
  // A record seldom holds a line feed: one look decides for the whole label,
  // and byte by byte it was most of the time a large list took to print.
  const bool plain = !has_line_feed(r, kLabelSourceBytes);
  if (!p.print_to_file) {
    w.put(0x1B);
    w.put('E');
  }
  // A blank line, then Company, Name, Street and City-State-Zip (as far as
  // the label shows it) each on a line of its own, then a blank line.
  w.put('\n');
  put_line<0>(w, r, plain);
  put_line<1>(w, r, plain);
  put_line<2>(w, r, plain);
  put_line<3>(w, r, plain);
  w.put('\n');
  if (!p.print_to_file) {
    w.put(0x1B);
    w.put('F');
  }
  return w.size();
}

// Whether the label output just opened is the data file itself (a link
// made by mistake): appending labels to it or emptying it would cost records.
// When that cannot be told, the output is not used either.
bool is_data_file(Program& p, const struct stat& out) {
  if (!p.data_stream.is_open()) return false;
  struct stat data;
  if (p.io.fstat(p.data_stream.handle(), &data) != 0) return true;
  return data.st_dev == out.st_dev && data.st_ino == out.st_ino;
}

// Keeps the output just opened only when it is not the data file and `ready` holds.
bool keep_output(Program& p, bool (*ready)(Program&, const struct stat&)) {
  struct stat out;
  if (p.io.fstat(p.aux_stream.handle(), &out) == 0 && !is_data_file(p, out) && ready(p, out)) return true;
  p.aux_stream.close();
  return false;
}

bool open_printer(Program& p) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK;
  // Without a reader a FIFO refuses a non-blocking open at once (ENXIO)
  // instead of hanging the program.  "prn" is created only when it is not
  // there at all: a link whose target is gone (a printer unplugged) fails
  // rather than leaving a plain file where the device belongs.
  bool opened = p.aux_stream.open(p.io, kPrinterName, kFlags);
  if (!opened && errno == ENOENT) opened = p.aux_stream.open(p.io, kPrinterName, kFlags | O_CREAT | O_EXCL, 0666);
  if (!opened) return false;
  // Once open, writes wait for a slow printer as they would on any file.
  return keep_output(p, [](Program& q, const struct stat&) {
    int fd = q.aux_stream.handle();
    int flags = q.io.fcntl(fd, F_GETFL, 0);
    return flags != -1 && q.io.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
  });
}

// "MAILDAT.LST" is emptied only once it is known not to be the data file,
// and only when it holds something: on ext4 a file truncated to zero is
// flushed to disk when it is closed, which for a large list cost as much
// as writing it.
bool open_label_file(Program& p) {
  if (!p.aux_stream.open(p.io, kLabelFileName, O_WRONLY | O_CREAT | O_NOCTTY, 0666)) return false;
  return keep_output(p, [](Program& q, const struct stat& out) {
    return !S_ISREG(out.st_mode) || out.st_size == 0 || q.io.ftruncate(q.aux_stream.handle(), 0) == 0;
  });
}

}  // namespace

bool open_print_output(Program& p) { return p.print_to_file ? open_label_file(p) : open_printer(p); }

const char* print_output_failure(const Program& p) {
  return p.print_to_file ? "Sorry, unable to open MAILDAT.LST..." : "Sorry, unable to open the printer...";
}

bool print_label(Program& p) {
  const bool single = p.choice[0] != '4';
  for (;;) {
    // Every copy is read afresh, so it shows the record as the file holds it now.
    // A record that cannot be read is not printed as the 0xFF bytes it left.
    if (!p.data_stream.read_at(p.current_offset, p.record_buffer, kLabelSourceBytes)) return false;
    LabelBytes bytes;
    std::size_t n = format_label(p, bytes);
    if (!p.aux_stream.write(bytes.data(), n)) return false;
    // A single label has left before the operator is asked anything; the
    // whole list is written in large blocks and checked at its close.
    if (!single) return true;
    if (!p.aux_stream.flush()) return false;
    p.console.write("\n\tAnother Copy (Y/N)? ");
    p.console.read_line(p.reply, 1);
    char answer = p.reply[0];
    if (answer >= 'a' && answer <= 'z') answer = static_cast<char>(answer - 'a' + 'A');
    if (answer != 'Y') return true;
  }
}

void print_all_labels(Program& p) {
  Console& con = p.console;
  con.print("\n\n\t          Redirect output to file %s <Y/N>? ", kLabelFileName);
  con.read_line(p.reply, 1);
  if (p.reply[0] >= 'a' && p.reply[0] <= 'z') p.reply[0] = static_cast<char>(p.reply[0] - 'a' + 'A');
  p.print_to_file = p.reply[0] == 'Y' ? 1 : 0;

  // A missing data file has shown its own screen and counts as no records:
  // the output is still opened and closed, so a chosen MAILDAT.LST is left empty.
  p.no_data_file = 0;
  open_data_for_reading(p);

  const char* failure = nullptr;
  if (!open_print_output(p)) {
    failure = print_output_failure(p);
  } else {
    bool written = true;
    p.current_offset = 0;
    while (p.data_stream.is_open() && p.current_offset < p.data_stream.length()) {
      if (!print_label(p)) {
        written = false;
        break;
      }
      p.current_offset += kRecordSize;
    }
    if (!p.aux_stream.close()) written = false;
    if (!written) failure = kLabelWriteFailure;
  }
  p.print_to_file = 0;
  // Only read from, so a failed close cannot cost a byte.
  p.data_stream.close();
  if (failure) show_file_message(p, failure);
}

}  // namespace maillist
