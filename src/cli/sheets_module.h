// The label-sheet module (maillist-sheets.so) from the command line's side:
// the commands that draw pages (labels, letters) parse their options in the
// executable and then load the module and call their entry point in it.
#pragma once

#include <string>

#include "cli/context.h"
#include "cli/labels_module.h"
#include "cli/transfer.h"
#include "core/store/signal_hold.h"

namespace CLI {
class App;
class Validator;
}

namespace maillist {

// Loads the module and finds its entry point `entry`; null when it cannot,
// with "maillist COMMAND: cannot load the label-sheet module" and the
// loader's reason on standard error.
void* sheets_module_entry(const char* command, const char* entry, CliContext& context);

// Runs the entry point `entry`, int entry(const Args*, CliContext*), with
// the command's own arguments; its exit status, or 1 when the module cannot
// be loaded.  The module's libraries may start threads as they load: the
// ending signals are held before, for the whole run, so that no thread
// takes one by its default action; one that came ends the run with its status.
template <class Args>
int run_in_sheets_module(const char* command, const char* entry, const Args& args, CliContext& context) {
  SignalHold hold;
  void* found = sheets_module_entry(command, entry, context);
  const int status =
      found != nullptr ? reinterpret_cast<int (*)(const Args*, CliContext*)>(found)(&args, &context) : kStatusFailed;
  if (int sig = hold.take()) return kStatusSignal + sig;
  return status;
}

// The options of where the records come from and how a --from file is
// read: --data, --from, --encoding, --map, --no-header, --delimiter,
// --skip-bad (`skip_bad_help`: what it does, "label the rows that fit"),
// --home-country.
void add_input_options(CLI::App& cmd, LabelsArgs& a, const std::string& skip_bad_help);

// --size from `least` to `most` points, the bounds said as a person says them.
CLI::Validator point_range(double least, double most);

}  // namespace maillist
