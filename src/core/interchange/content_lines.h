// The content lines of a folded text format (vCard, LDIF), read piece by
// piece.  A physical line that begins with a blank continues the one
// before it, the blank dropped; with quoted-printable soft breaks (vCard
// 2.1) a line whose name part says QUOTED-PRINTABLE and whose value ends
// in "=" continues on the next line whatever that begins with.  Each
// physical line is looked at once, so a content line of any number of
// folds costs its length, not its length times its folds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/interchange/interchange.h"

namespace maillist {

class ContentLines {
 public:
  // Called for each whole content line (an empty physical line is one too)
  // with the number of the physical line it began on.
  using Sink = std::function<void(long line, std::string_view text)>;

  // `limit`: the longest content line taken; a longer one ends the reading.
  ContentLines(bool soft_breaks, std::size_t limit, Sink sink)
      : soft_breaks_(soft_breaks), limit_(limit), sink_(std::move(sink)) {}

  // The next piece of the text; false once a content line passed the limit.
  [[nodiscard]] bool feed(std::string_view bytes);
  // The end of the text: the last content line handed on.
  [[nodiscard]] bool finish();
  // The line on which the content line that passed the limit began.
  long too_long_line() const { return too_long_ ? start_ : 0; }

 private:
  void physical(std::string_view line);
  void flush();

  bool soft_breaks_;
  std::size_t limit_;
  Sink sink_;
  std::string partial_;  // a physical line not yet ended by its LF
  std::string logical_;  // the content line being joined
  bool open_ = false;    // whether logical_ holds a line
  long number_ = 0;      // physical lines seen
  long start_ = 0;       // the line logical_ began on
  // Where the name part of logical_ ends: the first colon outside quotes,
  // looked for only in the bytes not yet scanned.
  std::size_t scanned_ = 0;
  bool quoted_ = false;
  bool have_colon_ = false;
  bool qp_ = false;          // the name part says QUOTED-PRINTABLE
  bool soft_break_ = false;  // the next physical line continues logical_
  bool too_long_ = false;
};

// A reader of a folded format: a BOM at the start dropped, each content
// line handed to the format's own content_line(), values recoded from
// the file's charset, and a content line
// longer than 16 MiB (a photo of a few megabytes passes, a file that never
// ends its line does not take all memory) the end of the reading.
class FoldedRecordReader : public TextRecordReader {
 public:
  bool feed(std::string_view bytes) final;
  TextProblem finish() final;

 protected:
  // Values without a charset of their own are in `default_charset` (as
  // iconv names it; "UTF-8" or empty for no change).
  FoldedRecordReader(bool soft_breaks, std::string default_charset, Sink sink);
  virtual void content_line(long line, std::string_view text) = 0;
  // The end of the text, read whole: what is wrong with it, if anything.
  virtual TextProblem end() = 0;
  // The value as UTF-8, from `charset` (the default when empty): false
  // when it is not valid there.  It may then view `recoded_`.
  [[nodiscard]] bool recode(std::string_view& value, std::string charset = {});
  const std::string& default_charset() const { return default_charset_; }

  Sink sink_;

 private:
  std::string default_charset_;
  std::string recoded_;
  ContentLines lines_;
  bool started_ = false;
};

}  // namespace maillist
