// Blocking, asking and taking the ending signals.
#include "core/store/signal_hold.h"

#include <ctime>
#include <initializer_list>

namespace maillist {

namespace {

constexpr int kEnding[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

}  // namespace

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) {
    // A blocked signal stays pending even when it is ignored: holding an
    // ignored one would have it taken as an ending one all the same.
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN)
      continue;
    sigaddset(&set, sig);
  }
  return set;
}

void hold_ending_signals() {
  sigset_t set = ending_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_ending_signals() {
  sigset_t set = ending_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int pending_ending_signal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  const sigset_t ending = ending_signals();
  for (int sig : kEnding)
    if (sigismember(&ending, sig) == 1 && sigismember(&pending, sig) == 1) return sig;
  return 0;
}

int take_ending_signal() {
  // Only a blocked signal stays pending to be taken; sigtimedwait with a zero
  // timeout takes one without waiting.
  sigset_t set = ending_signals();
  timespec none{0, 0};
  int sig = sigtimedwait(&set, nullptr, &none);
  return sig > 0 ? sig : 0;
}

SignalHold::SignalHold() {
  sigset_t set = ending_signals();
  sigprocmask(SIG_BLOCK, &set, &before_);
}

SignalHold::~SignalHold() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace maillist
