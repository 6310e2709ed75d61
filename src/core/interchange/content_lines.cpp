// Folded physical lines joined into content lines.
#include "core/interchange/content_lines.h"

#include "core/interchange/text_encoding.h"

namespace maillist {
namespace {

// The word is found anywhere in the head and in any case, so a bare parameter and one written as
// "ENCODING=quoted-printable" both match.
bool says_quoted_printable(std::string_view head) {
  constexpr std::string_view kWord = "QUOTED-PRINTABLE";
  for (std::size_t i = 0; i + kWord.size() <= head.size(); ++i) {
    std::size_t k = 0;
    while (k < kWord.size() && ascii_upper(head[i + k]) == kWord[k]) ++k;
    if (k == kWord.size()) return true;
  }
  return false;
}

}  // namespace

// Input may be cut at any byte: what follows the last newline waits in `partial_` for the next
// call. Once a line passes the limit, the rest is ignored and every later call returns false.
bool ContentLines::feed(std::string_view bytes) {
  while (!too_long_ && !bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      partial_.append(bytes);
      if (partial_.size() > limit_) {
        // `number_` counts finished lines only, so the one still being gathered is the next.
        start_ = number_ + 1;
        too_long_ = true;
      }
      break;
    }
    if (partial_.empty()) {
      physical(bytes.substr(0, nl));
    } else {
      partial_.append(bytes.substr(0, nl));
      physical(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(nl + 1);
  }
  return !too_long_;
}

bool ContentLines::finish() {
  if (too_long_) return false;
  // A DOS end-of-file byte ends the text; it is no text of its own.
  if (!partial_.empty() && partial_.back() == '\x1A') partial_.pop_back();
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    physical(last);
  }
  if (!too_long_) flush();
  return !too_long_;
}

void ContentLines::flush() {
  if (!open_) return;
  open_ = false;
  sink_(start_, logical_);
}

void ContentLines::physical(std::string_view line) {
  ++number_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // This test comes before the one for folding because a soft break keeps the next line whole:
  // "ab=" and " cd" give "ab cd", with the blank kept.
  if (soft_break_ && open_) {
    logical_.pop_back();  // the "="
    logical_.append(line);
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && open_) {
    // Only one blank marks the fold; a second one belongs to the text.
    logical_.append(line.substr(1));
  } else {
    flush();
    if (line.empty()) {
      soft_break_ = false;
      sink_(number_, {});
      return;
    }
    logical_.assign(line);
    open_ = true;
    start_ = number_;
    scanned_ = 0;
    quoted_ = have_colon_ = qp_ = false;
  }
  // The limit holds for the joined line, so many short folds can reach it too.
  if (logical_.size() > limit_) {
    too_long_ = true;
    open_ = false;
    return;
  }
  if (!soft_breaks_) return;
  // `scanned_` outlives the call, so a head folded over several lines is read on from where the
  // search stopped. A colon inside quotes does not end the head.
  for (; !have_colon_ && scanned_ < logical_.size(); ++scanned_) {
    char c = logical_[scanned_];
    if (c == '"') quoted_ = !quoted_;
    if (c == ':' && !quoted_) {
      have_colon_ = true;
      qp_ = says_quoted_printable(std::string_view(logical_).substr(0, scanned_));
    }
  }
  // Without the encoding named in the head, a final "=" is plain data, as in base64 padding.
  soft_break_ = have_colon_ && qp_ && logical_.back() == '=';
}

namespace {

constexpr std::size_t kLongestLine = std::size_t{16} << 20;

}  // namespace

// The callback holds `this`, so the reader must stay at its address.
FoldedRecordReader::FoldedRecordReader(bool soft_breaks, std::string default_charset, Sink sink)
    : sink_(std::move(sink)),
      default_charset_(std::move(default_charset)),
      lines_(soft_breaks, kLongestLine, [this](long line, std::string_view text) { content_line(line, text); }) {}

// On success `value` may view `recoded_`, which the next conversion overwrites; on failure it is
// unchanged.
bool FoldedRecordReader::recode(std::string_view& value, std::string charset) {
  if (charset.empty()) charset = default_charset_;
  if (charset.empty() || charset == "UTF-8") return true;
  ToUtf8 conv(charset.c_str());
  recoded_.clear();
  if (!conv.usable() || !conv.feed(value, recoded_, true).ok) return false;
  value = recoded_;
  return true;
}

bool FoldedRecordReader::feed(std::string_view bytes) {
  if (!started_) {
    started_ = true;
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
  }
  return lines_.feed(bytes);
}

TextProblem FoldedRecordReader::finish() {
  // This can still deliver the last content line, so it has to run before `end()`.
  if (!lines_.finish())
    return {false, "line " + std::to_string(lines_.too_long_line()) + ": a line longer than " +
                       std::to_string(kLongestLine >> 20) + " MiB"};
  return end();
}

}  // namespace maillist
