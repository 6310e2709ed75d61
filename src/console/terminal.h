// The terminal backend: the only code that speaks to the real terminal.  It
// holds the terminal in raw mode for its lifetime, renders the screen model at
// the top-left corner, and reads keys one at a time without echo.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"
#include "console/keyboard.h"

namespace maillist {

class Screen;

// Why the terminal on standard output cannot show the screen (TERM names
// no type this system knows, or one that cannot place the cursor, such as
// "dumb"), or nothing when it can.
[[nodiscard]] std::optional<std::string> terminal_refusal();

// `text` in lines of at most `width` characters, broken between words.
[[nodiscard]] std::vector<std::string> wrap_words(std::string_view text, int width);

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
  // Queues the keys of one terminal event; false when it gives none.
  bool queue_keys(int event);

  TerminalSession& session_;
  TypedBytes typed_;
  std::deque<std::uint8_t> keys_;  // decoded, not yet handed out (a two-byte key's second)
};

}  // namespace maillist
