// Label bytes and the label outputs.
#include "core/store/label_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/record/bytes.h"

namespace maillist {
namespace {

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

// Whether the label output just opened is the data file itself.  When that
// cannot be told, the output is not used either.
bool is_data_file(Io& io, const DataFile& data, const struct stat& out) {
  if (!data.is_open()) return false;
  struct stat st;
  if (io.fstat(data.handle(), &st) != 0) return true;
  return st.st_dev == out.st_dev && st.st_ino == out.st_ino;
}

}  // namespace

std::size_t format_label(const std::uint8_t* r, LabelDestination to, LabelBytes& out) {
  LabelWriter w(out);
  // A record seldom holds a line feed: one look decides for the whole label,
  // and byte by byte it was most of the time a large list took to print.
  const bool plain = !has_line_feed(r, kLabelSourceBytes);
  const bool printer = to == LabelDestination::printer;
  if (printer) {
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
  if (printer) {
    w.put(0x1B);
    w.put('F');
  }
  return w.size();
}

bool LabelOutput::open_printer(const DataFile& data) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK;
  // Without a reader a FIFO refuses a non-blocking open at once (ENXIO)
  // instead of hanging the program.  "prn" is created only when it is not
  // there at all: a link whose target is gone (a printer unplugged) fails
  // rather than leaving a plain file where the device belongs.
  bool opened = printer_.open(io_, kPrinterName, kFlags);
  if (!opened && errno == ENOENT) opened = printer_.open(io_, kPrinterName, kFlags | O_CREAT | O_EXCL, 0666);
  if (!opened) return false;
  // Once open, writes wait for a slow printer as they would on any file.
  struct stat st;
  const int fd = printer_.handle();
  if (io_.fstat(fd, &st) == 0 && !is_data_file(io_, data, st)) {
    int flags = io_.fcntl(fd, F_GETFL, 0);
    if (flags != -1 && io_.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1) return true;
  }
  printer_.close();
  return false;
}

// "MAILDAT.LST" is never written through: the labels go to a new file,
// which takes its place once complete, so a link there is replaced and not
// followed, and an interrupted run leaves the old file whole.  The new file
// keeps the old one's permission bits, owner and group.  A "MAILDAT.LST" that is the data
// file itself (MAILDAT a link to it) is never replaced, nor one that is a
// directory.
bool LabelOutput::open_file(const DataFile& data) {
  struct stat old;
  Inherited like;
  if (io_.lstat(kLabelFileName, &old) == 0) {
    if (S_ISDIR(old.st_mode) || is_data_file(io_, data, old)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    if (S_ISREG(old.st_mode)) like = Inherited::from(old);
  } else if (errno != ENOENT) {
    return false;
  }
  return file_.begin(kLabelFileName, like);
}

bool LabelOutput::open(LabelDestination to, const DataFile& data) {
  close();
  return to == LabelDestination::file ? open_file(data) : open_printer(data);
}

bool LabelOutput::write(const std::uint8_t* bytes, std::size_t n) {
  return printer_.is_open() ? printer_.write(bytes, n) : file_.write(bytes, n);
}

bool LabelOutput::flush() { return !printer_.is_open() || printer_.flush(); }

bool LabelOutput::finish(bool complete) {
  if (printer_.is_open()) return printer_.close() && complete;
  if (complete && file_.commit()) return true;
  file_.abandon();
  return false;
}

void LabelOutput::close() {
  (void)printer_.close();
  file_.abandon();
}

}  // namespace maillist
