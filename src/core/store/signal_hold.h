// Holding the signals that end a program (SIGINT, SIGQUIT, SIGTERM, SIGHUP)
// while work that must not be cut short runs: a sort, a label run, an
// import.  A held signal waits, blocked, until the work has ended or has
// been safely undone; then the caller takes it and ends the program its own
// way (files closed, the terminal given back, exit status 128 + the signal
// number) instead of dying half-way with a temporary file left behind.
//
//   SignalHold hold;
//   ... the work; between steps: if (hold.pending()) { undo; break; } ...
//   if (int sig = hold.take()) return 128 + sig;
//
// A signal still pending when the hold ends is delivered then, as the mask
// before the hold allows: take it first.
//
// A signal that was ignored when the program started (nohup, a shell's
// background job) stays ignored: it is neither held nor taken, as the
// shell and the common tools do.
#pragma once

#include <csignal>

namespace maillist {

// SIGINT, SIGQUIT, SIGTERM and SIGHUP, but those ignored.  The program
// never sets a signal to be ignored, so an ignored one was ignored at start.
[[nodiscard]] sigset_t ending_signals();

// Blocks the ending signals until they are released: the first thing main
// does, so that none can end the program by its default action before the
// program is ready to take it.
void hold_ending_signals();
// Unblocks them again, for a run that holds them only where it must.
void release_ending_signals();

// One of the ending signals that is pending, or 0; it stays pending.
[[nodiscard]] int pending_ending_signal();
// One of the ending signals that is pending, taken (no longer pending), or 0.
[[nodiscard]] int take_ending_signal();

class SignalHold {
 public:
  // Blocks the ending signals until the hold ends.
  SignalHold();
  // Puts the signal mask back as it was.
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  [[nodiscard]] int pending() const { return pending_ending_signal(); }
  [[nodiscard]] int take() { return take_ending_signal(); }

 private:
  sigset_t before_;
};

}  // namespace maillist
