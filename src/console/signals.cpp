// Collecting the blocked ending signals.
#include "console/signals.h"

#include <csignal>

#include "console/ending.h"
#include "core/store/signal_hold.h"

namespace maillist {

void prepare_signals() {
  hold_ending_signals();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void check_termination() {
  // A zero from take_ending_signal means none is pending; any other value is the signal number
  // that Terminated carries out.
  if (int sig = take_ending_signal()) throw Terminated{sig};
}

}  // namespace maillist
