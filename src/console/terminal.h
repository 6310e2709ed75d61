// The terminal backend: the only code that speaks to the real terminal.  It
// holds the terminal in raw mode for its lifetime, renders the screen model at
// the top-left corner, and reads keys one at a time without echo.
#pragma once

#include <optional>

#include "console/keyboard.h"

namespace maillist {

class Screen;

// Raw mode for as long as it lives; the destructor gives the terminal back.
class TerminalSession {
 public:
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void render(const Screen& screen);
  // Gives the terminal back now (the destructor then does nothing).
  void end();

 private:
  bool active_ = false;
  bool colour_ = false;
};

class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(TerminalSession& session) : session_(session) {}
  std::optional<std::uint8_t> next_key(const Screen& screen) override;
  void present(const Screen& screen) override;

 private:
  TerminalSession& session_;
  std::optional<std::uint8_t> pending_;  // the code byte of a two-byte key
};

}  // namespace maillist
