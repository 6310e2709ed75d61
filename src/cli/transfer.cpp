// Output, input and the replacement of the data file for the subcommands.
#include "cli/transfer.h"

#include <CLI/CLI.hpp>

#include "core/store/lock.h"
#include "core/store/paths.h"
#include "core/store/signal_hold.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace maillist {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr int kSignalLookEvery = 200;  // milliseconds

std::string system_error() { return std::strerror(errno); }

// Any longer wait is as good as endless, and still counts in milliseconds.
constexpr double kLongestWait = 1e12;

}  // namespace

void report(CliContext& context, const char* command, const std::string& message) {
  std::fprintf(context.err, "maillist %s: %s\n", command, message.c_str());
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

Output::Output(CliContext& context, std::string path)
    : context_(context),
      path_(std::move(path)),
      name_(path_.empty() || path_ == "-" ? "standard output" : path_),
      file_(context.io) {}

Output::~Output() {
  if (!done_) (void)close();
}

bool Output::fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + " " + name_ + ": " + system_error();
  return false;
}

bool Output::open() {
  buffer_.reserve(kPiece + 4096);
  if (path_.empty() || path_ == "-") return true;
  to_file_ = true;
  if (file_.open(path_)) return true;
  if (const std::optional<gid_t> group = file_.unkept_group())
    error_ = "cannot replace " + name_ + ": its group " + group_name(*group) +
             " cannot be given to a new file of this user's (" + system_error() + "); nothing was written";
  return fail("cannot create");
}

bool Output::write(std::string_view bytes) {
  if (!error_.empty()) return false;
  // A piece as large as the buffer goes out as it is, not copied first.
  if (bytes.size() >= kPiece) return flush() && put(bytes);
  buffer_.append(bytes);
  return buffer_.size() < kPiece || flush();
}

bool Output::flush() {
  const bool ok = put(buffer_);
  buffer_.clear();
  return ok;
}

bool Output::put(std::string_view bytes) {
  if (!error_.empty()) return false;
  const bool ok = to_file_ ? file_.write(bytes.data(), bytes.size())
                           : bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), context_.out) == bytes.size();
  return ok || fail("cannot write to");
}

bool Output::close() {
  done_ = true;
  if (!to_file_) {
    bool ok = flush();
    if (std::fflush(context_.out) != 0 && ok) ok = fail("cannot write to");
    return ok && error_.empty();
  }
  // Unfinished, the file keeps what it held: the fresh copy goes.
  if (!flush() || interrupted() != 0) {
    file_.abandon();
    return false;
  }
  return file_.commit() || fail("cannot write to");
}

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

Input::Input(CliContext& context, std::string path)
    : context_(context), path_(std::move(path)), name_(input_name(path_)) {}

Input::~Input() {
  if (own_) context_.io.close(fd_);
}

bool Input::open() {
  if (path_ == "-") {
    fd_ = fileno(context_.in);
    return true;
  }
  // Never waited for in the open (a FIFO nothing writes yet): the ending
  // signals are held, and the read's wait looks for them.
  fd_ = context_.io.open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    error_ = "cannot open " + name_ + ": " + system_error();
    return false;
  }
  own_ = true;
  struct stat st {};
  const bool known = context_.io.fstat(fd_, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    error_ = name_ + " is a directory";
    return false;
  }
  plain_ = !known || S_ISREG(st.st_mode);
  return true;
}

bool Input::read(std::string& piece) {
  piece.resize(kPiece);
  for (;;) {
    // Standard input may keep the import waiting (a terminal, a pipe), and
    // the ending signals are held: the wait looks for one now and then.
    // Nothing is written yet, so one ends the reading as the input's end
    // would, and the caller sees it pending.
    if (!plain_ && fd_ >= 0) {
      pollfd ready{fd_, POLLIN, 0};
      int r = ::poll(&ready, 1, kSignalLookEvery);
      if (r < 0 && errno != EINTR) {
        error_ = "cannot read " + name_ + ": " + system_error();
        piece.clear();
        return false;
      }
      if (r <= 0) {
        if (!pending_ending_signal()) continue;
        piece.clear();
        return true;
      }
    }
    // A file is read through the seam, at its offset; standard input, a
    // pipe or a FIFO as it comes.
    ssize_t n = plain_ ? context_.io.pread(fd_, piece.data(), piece.size(), offset_)
                       : ::read(fd_, piece.data(), piece.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      error_ = "cannot read " + name_ + ": " + system_error();
      piece.clear();
      return false;
    }
    piece.resize(static_cast<std::size_t>(n));
    offset_ += n;
    return true;
  }
}

namespace {

// Why the data file could not be opened: what it is when it is no plain
// file, else the system's reason (errno).
std::string cannot_open(CliContext& context, const std::string& data) {
  const std::string why = system_error();
  const std::string kind = kind_words(kind_of(context.io, data));
  return kind.empty() ? "cannot open " + data + ": " + why : data + " " + kind;
}

// Whether the data file was read, with the report made when it was not.
bool data_read(CliContext& context, const char* command, const std::string& data, ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::ok: return true;
    case ReadOutcome::missing: report(context, command, "there is no data file " + data); return false;
    case ReadOutcome::unreadable: report(context, command, cannot_open(context, data)); return false;
    case ReadOutcome::read_error: report(context, command, "cannot read " + data + ": " + system_error()); return false;
  }
  return false;
}

}  // namespace

bool read_data(CliContext& context, const char* command, const std::string& data, bool missing_ok,
               RecordList& records) {
  records = read_records(context.io, data);
  if (records.outcome == ReadOutcome::missing && missing_ok) {
    records = RecordList{};
    return true;
  }
  return data_read(context, command, data, records.outcome);
}

bool open_data(CliContext& context, const char* command, const std::string& data, RecordStream& records) {
  return data_read(context, command, data, records.open(context.io, data));
}

bool data_block(CliContext& context, const char* command, const std::string& data, RecordStream& records,
                std::span<const std::uint8_t>& block) {
  return records.next(block) || data_read(context, command, data, ReadOutcome::read_error);
}

void add_wait_option(CLI::App& cmd, double& seconds) {
  CLI::Validator seconds_zero_or_more(
      [](const std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != 0 || !std::isfinite(value) || value < 0)
          return text + " is not a number of seconds, 0 or more";
        return {};
      },
      "");
  cmd.add_option("--wait", seconds, "seconds to wait for another writer of the data file")
      ->type_name("SECONDS")
      ->check(seconds_zero_or_more)
      ->capture_default_str();
}

void add_data_option(CLI::App& cmd, std::string& data) {
  cmd.add_option("--data", data, "the data file")->type_name("FILE")->capture_default_str();
}

ReplaceResult replace_data(CliContext& context, const std::string& data, bool create, double wait_seconds,
                           const DataChange& change) {
  LockWaiting waiting;
  waiting.limit = std::chrono::milliseconds(static_cast<long long>(std::min(wait_seconds, kLongestWait) * 1000));
  waiting.began = [&context] { std::fprintf(context.err, "%s\n", kLockWaitingMessage); };
  waiting.give_up = [] { return pending_ending_signal() != 0; };
  return replace_data(context.io, data, create, waiting, change);
}

std::string describe(CliContext& context, const ReplaceResult& result, const std::string& data) {
  using Outcome = ReplaceResult::Outcome;
  std::string why = result.error.empty() ? std::string() : ": " + result.error;
  switch (result.outcome) {
    case Outcome::cannot_open: {
      const std::string kind = kind_words(kind_of(context.io, data));
      return kind.empty() ? "cannot open " + data + why : data + " " + kind;
    }
    case Outcome::cannot_read: return "cannot read " + data + why;
    case Outcome::cannot_create: return "cannot create the new copy of " + data + why + "; " + data + " is as it was";
    case Outcome::cannot_keep_group:
      return "cannot replace " + data + ": its group " + group_name(result.group) +
             " cannot be given to a new file of this user's" + (why.empty() ? "" : " (" + result.error + ")") +
             "; " + data + " is as it was";
    case Outcome::cannot_write: return "cannot write the new " + data + why;
    case Outcome::interrupted: return "interrupted; " + data + " is as it was";
    case Outcome::busy: return "another maillist still has " + data + " in hand; nothing was written (--wait gives it longer)";
    case Outcome::done:
    case Outcome::unchanged: break;
  }
  return {};
}

}  // namespace maillist
