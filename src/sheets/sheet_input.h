// What the commands of the label-sheet module (labels, letters) share
// before they draw: the records read from the data file or a --from file
// and chosen (--match, --sort), the font checked, the sender's lines read.
// Each reports on standard error under the command's name ("maillist
// labels") and gives the exit status to end with, or 0 to go on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/context.h"
#include "cli/labels_module.h"
#include "core/store/data_file.h"
#include "core/store/records.h"

namespace maillist::sheets {

// "NAME: no such file", "NAME: cannot be read", "NAME: a read failed".
std::string data_problem(const std::string& who, const std::string& name, ReadOutcome outcome);

// The records a run works on: streamed from the data file one by one when
// they are all taken in file order, so that memory does not grow with the
// list; read whole to be chosen and ordered otherwise.
class ChosenRecords {
 public:
  // Reads and chooses: nothing to go on, else the exit status to end with
  // (the report made).  A run without records says "no records".
  std::optional<int> choose(const LabelsArgs& a, CliContext& context, const std::string& who);

  std::size_t count() const { return count_; }
  bool rows_rejected() const { return rows_rejected_; }  // --from rows left out with --skip-bad
  // The record number (from 1) of the k-th chosen record.
  std::size_t number(std::size_t k) const { return (streamed_ ? k : chosen_[k]) + 1; }
  // The k-th chosen record's bytes, or null when its read failed.
  const std::uint8_t* record(std::size_t k);

 private:
  bool streamed_ = false;
  DataFile file_;
  RecordList records_;
  std::vector<std::size_t> chosen_;
  std::size_t count_ = 0;
  bool rows_rejected_ = false;
  std::array<std::uint8_t, kRecordSize> buffer_{};
};

// The family to draw in: --font when it is installed, its stand-in with
// --font-fallback; 0, or the exit status when it is missing.
int choose_font(const LabelsArgs& a, CliContext& context, const std::string& who, std::string& font);

// The sender's lines from --return-address or --return-address-file; 0, or
// the exit status.
int read_return_address(const LabelsArgs& a, CliContext& context, const std::string& who,
                        std::vector<std::string>& lines);

}  // namespace maillist::sheets
