// Label bytes and the label outputs.
#include "core/store/label_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/record/bytes.h"
#include "core/store/fresh_file.h"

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

// Keeps the output just opened only when it is not the data file and `ready` holds.
template <class Ready>
bool keep_output(Io& io, const DataFile& data, OutStream& out, Ready ready) {
  struct stat st;
  if (io.fstat(out.handle(), &st) == 0 && !is_data_file(io, data, st) && ready(st)) return true;
  out.close();
  return false;
}

bool open_printer(Io& io, const DataFile& data, OutStream& out) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK;
  // Without a reader a FIFO refuses a non-blocking open at once (ENXIO)
  // instead of hanging the program.  "prn" is created only when it is not
  // there at all: a link whose target is gone (a printer unplugged) fails
  // rather than leaving a plain file where the device belongs.
  bool opened = out.open(io, kPrinterName, kFlags);
  if (!opened && errno == ENOENT) opened = out.open(io, kPrinterName, kFlags | O_CREAT | O_EXCL, 0666);
  if (!opened) return false;
  // Once open, writes wait for a slow printer as they would on any file.
  return keep_output(io, data, out, [&](const struct stat&) {
    int fd = out.handle();
    int flags = io.fcntl(fd, F_GETFL, 0);
    return flags != -1 && io.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
  });
}

// "MAILDAT.LST" is never written through: the labels go to a fresh file
// beside it, which takes its place by a rename once complete, so a link
// there is replaced and not followed, and an interrupted run leaves the
// old file whole.  The new file keeps the old one's permission bits.  A
// "MAILDAT.LST" that is the data file itself (MAILDAT a link to it) is
// never replaced, nor one that is a directory.
bool open_label_file(Io& io, const DataFile& data, OutStream& out, std::string& fresh) {
  struct stat old;
  std::optional<mode_t> mode;
  if (io.lstat(kLabelFileName, &old) == 0) {
    if (S_ISDIR(old.st_mode) || is_data_file(io, data, old)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    if (S_ISREG(old.st_mode)) mode = old.st_mode & 0777;
  } else if (errno != ENOENT) {
    return false;
  }
  if (!open_fresh_file(io, kLabelFileName, mode, out, fresh)) return false;
  // The fresh file is synced before it takes the old one's place: its
  // write-back may as well start while the labels are written.
  out.write_behind();
  return true;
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

bool open_label_output(Io& io, LabelDestination to, const DataFile& data, OutStream& out, std::string& fresh) {
  fresh.clear();
  return to == LabelDestination::file ? open_label_file(io, data, out, fresh) : open_printer(io, data, out);
}

bool finish_label_output(Io& io, OutStream& out, const std::string& fresh, bool complete) {
  if (fresh.empty()) return out.close() && complete;
  bool done = complete && out.sync();
  done = out.close() && done;
  if (done && io.rename(fresh.c_str(), kLabelFileName) == 0) return io.sync_directory(".") == 0;
  io.unlink(fresh.c_str());
  return false;
}

}  // namespace maillist
