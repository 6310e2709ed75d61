// Collecting blocked termination signals.
#include "console/signals.h"

#include <csignal>
#include <ctime>

#include "console/ending.h"

namespace maillist {
namespace {

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void prepare_signals() {
  sigset_t set = termination_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void check_termination() {
  sigset_t set = termination_set();
  timespec none{0, 0};
  int sig = sigtimedwait(&set, nullptr, &none);
  if (sig > 0) throw Terminated{sig};
}

}  // namespace maillist
