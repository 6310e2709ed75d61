// What the interchange subcommands share: output to a file or to standard
// output with every write checked, input read in pieces from a file or
// standard input, the records of the data file, and the one place where a
// subcommand replaces the data file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cli/context.h"
#include "core/store/data_file.h"
#include "core/store/records.h"
#include "core/store/data_replace.h"
#include "core/store/whole_output.h"

namespace CLI {
class App;
}

namespace maillist {

inline constexpr int kStatusFailed = 1;
inline constexpr int kStatusUsage = 2;
inline constexpr int kStatusDataError = 65;  // rows or an input refused
inline constexpr int kStatusSignal = 128;    // plus the number of the signal that ended the work

// "maillist COMMAND: " and the message, on standard error.
void report(CliContext& context, const char* command, const std::string& message);

// "1 record", "3 records": the number and the word that goes with it.
std::string count_of(std::size_t n, const char* one, const char* many);

// The data, written to standard output ("-") or to a file, which gets all
// of it or keeps what it held (see core/whole_output.h).
class Output {
 public:
  Output(CliContext& context, std::string path);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  [[nodiscard]] bool open();
  [[nodiscard]] bool write(std::string_view bytes);
  // Writes what is held and closes; false when anything failed.
  [[nodiscard]] bool close();
  // An ending signal that came while a fresh file was written (it stays
  // pending), or 0; close() then abandons the file.
  [[nodiscard]] int interrupted() const { return file_.interrupted(); }
  // What went wrong, for the report.
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

 private:
  bool flush();
  bool put(std::string_view bytes);
  bool fail(const char* what);

  CliContext& context_;
  std::string path_;
  std::string name_;  // as the report names it
  bool to_file_ = false;  // else standard output, through context.out
  WholeOutput file_;
  std::string buffer_;
  std::string error_;
  bool done_ = false;
};

// The input's name as the report gives it: the path, or "standard input" for "-".
std::string input_name(const std::string& path);

// The input, from a file or from standard input ("-"), piece by piece.
class Input {
 public:
  Input(CliContext& context, std::string path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  [[nodiscard]] bool open();
  // The next piece; empty at the end of the input.  False on a read error.
  [[nodiscard]] bool read(std::string& piece);
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

 private:
  CliContext& context_;
  std::string path_;
  std::string name_;
  int fd_ = -1;
  off_t offset_ = 0;
  bool own_ = false;
  bool plain_ = false;  // a plain file, read at its offset; else read as it comes
  std::string error_;
};

// The data file's records for a subcommand; false, with the report made,
// when the file cannot be read.  A missing file is no records when
// `missing_ok`.
[[nodiscard]] bool read_data(CliContext& context, const char* command, const std::string& data, bool missing_ok,
                             RecordList& records);

// The data file's records for a subcommand a block at a time
// (RecordStream), opened, and each block read; false, with the report
// made, when the file cannot be opened or read.
[[nodiscard]] bool open_data(CliContext& context, const char* command, const std::string& data, RecordStream& records);
[[nodiscard]] bool data_block(CliContext& context, const char* command, const std::string& data, RecordStream& records,
                              std::span<const std::uint8_t>& block);

// The data file `data` changed through the one replacement of the data
// file (core/store/data_replace.h), its lock waited for up to
// `wait_seconds`, the operator told on standard error when that takes more
// than a second.
[[nodiscard]] ReplaceResult replace_data(CliContext& context, const std::string& data, bool create,
                                         double wait_seconds, const DataChange& change);

// Adds --wait SECONDS to `cmd`, the bound given to replace_data: a number
// of seconds, 0 or more, with `seconds` as its default.
void add_wait_option(CLI::App& cmd, double& seconds);

// Adds --data FILE to `cmd`: the data file to work on, `data` its default.
void add_data_option(CLI::App& cmd, std::string& data);

// The report's sentence for a replacement that failed.
std::string describe(CliContext& context, const ReplaceResult& result, const std::string& data);

}  // namespace maillist
