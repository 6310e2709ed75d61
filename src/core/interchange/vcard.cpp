// vCard writing and reading.
#include "core/interchange/vcard.h"

#include <algorithm>
#include <array>

#include "core/interchange/city_state_zip.h"
#include "core/interchange/content_lines.h"
#include "core/interchange/text_encoding.h"

namespace maillist {
namespace {

// Writes address records as vCard 3.0 text and reads vCards back into records.
// VcardWriter::append() splits the name and the City-State-Zip line into vCard's components,
// escapes them and folds each long line; what the components would not give back goes into a
// LABEL. VcardReader takes content lines one at a time: content_line() gathers the properties
// between BEGIN and END, and end_card() settles name, address and label together, since which one
// counts depends on the others, then passes the record to the sink. The two sides share
// conventions, such as FN repeating the company, so a change to one needs a look at the other.
constexpr std::size_t kFoldOctets = 75;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of a text, split at blanks and tabs, into `w`.
void words(std::string_view s, std::vector<std::string_view>& w) {
  // The words are views into `s`, so its text must outlive `w`.
  w.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_blank(s[j])) ++j;
    // Blanks at the end leave j equal to i. No empty word is ever stored, which lets
    // split_person_name() call back() on the words it gets.
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
}

void join_into(std::string& s, const std::vector<std::string_view>& w, std::size_t from, std::size_t to) {
  s.clear();
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) s += ' ';
    s.append(w[i]);
  }
}

// Whether the word (dots and case ignored) is a suffix of a name.
bool is_name_suffix(std::string_view word) {
  constexpr std::array<std::string_view, 8> kSuffixes = {"JR", "SR", "II", "III", "IV", "PHD", "MD", "ESQ"};
  // Must hold the longest suffix in the list. "Ph.D." becomes PHD; a word with a fifth character
  // besides dots cannot match and ends the loop before it would overrun the array.
  char bare[4];
  std::size_t n = 0;
  for (char c : word) {
    if (c == '.') continue;
    if (n == sizeof bare) return false;
    bare[n++] = ascii_upper(c);
  }
  for (auto s : kSuffixes)
    if (std::string_view(bare, n) == s) return true;
  return false;
}

// The bytes that vCard 3.0 text escapes (\ , ; and newline) or drops (CR).
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\\', ',', ';', '\n', '\r'}) t[c] = true;
  return t;
}();

// Appends the text escaped as vCard 3.0 text.
void append_escaped(std::string& out, std::string_view text) {
  // `from` is the first byte not yet copied, so ordinary text goes over in whole runs. "a,b" gives
  // "a", then a backslash and the comma, then "b".
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!kEscaped[static_cast<unsigned char>(c)]) continue;
    out.append(text.data() + from, i - from);
    from = i + 1;
    // A newline becomes a backslash and "n", and a CR adds nothing, so a CR LF pair comes out as
    // one escaped newline.
    if (c == '\n') out += "\\n";
    else if (c != '\r') out += {'\\', c};
  }
  out.append(text.data() + from, text.size() - from);
}

// Only the value is escaped. The name goes out as it stands and so may carry parameters, as
// "TEL;TYPE=WORK" does.
void property(std::string& out, std::string_view name, std::string_view value) {
  const std::size_t start = out.size();
  out.append(name);
  out += ':';
  append_escaped(out, value);
  end_content_line(out, start);
}

}  // namespace

// Fills `p` and uses `w` as scratch, so that a caller with many names can reuse both. In "Ann Lee,
// Jr." the suffix comes off first, then the comma it leaves on "Lee,", and the rest splits into
// given name Ann and family name Lee.
void split_person_name(std::string_view name, std::vector<std::string_view>& w, PersonName& p) {
  words(name, w);
  p.family.clear(), p.given.clear(), p.suffix.clear();
  // A suffix needs a word before it: a name that is just "Jr" is a family name.
  if (w.size() > 1 && is_name_suffix(w.back())) {
    p.suffix = w.back();
    w.pop_back();
    // A word that is only a comma is left alone, as an empty word would break the back() calls
    // below.
    if (w.back().size() > 1 && w.back().back() == ',') w.back().remove_suffix(1);
  }
  if (w.empty()) return;
  // "Lee, Ann": the family name is what stands before the comma.
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i].back() != ',') continue;
    join_into(p.given, w, i + 1, w.size());
    // The comma must go before the family name is joined from the same words. "van der Berg, Ann"
    // gives "van der Berg" and "Ann".
    w[i].remove_suffix(1);
    join_into(p.family, w, 0, i + 1);
    return;
  }
  // Without a comma the last word is the family name: "Mary Ann Lee" gives Lee and Mary Ann. A
  // single word leaves the given name empty.
  p.family = w.back();
  join_into(p.given, w, 0, w.size() - 1);
}

PersonName split_person_name(std::string_view name) {
  std::vector<std::string_view> w;
  PersonName p;
  split_person_name(name, w, p);
  return p;
}

std::string escape_vcard(std::string_view text) {
  std::string e;
  append_escaped(e, text);
  return e;
}

// The unfinished line is what `out` holds from `start` on, without its line break. Callers note
// out.size() before they write the line and pass it here.
void end_content_line(std::string& out, std::size_t start) {
  if (out.size() - start <= kFoldOctets) {
    out += "\r\n";
    return;
  }
  // A copy is needed because append_folded() writes into the very string the line stands in.
  const std::string line = out.substr(start);
  out.resize(start);
  append_folded(out, line);
}

void append_folded(std::string& out, std::string_view line) {
  // The limit counts octets, without the line break. Later lines lose one to the blank that marks
  // a continuation, so 200 octets of ASCII cut at full width go out as 75, 74 and 51.
  std::size_t room = kFoldOctets;
  while (line.size() > room) {
    // The cut can fall short of `room`, so the rest must start at the cut. It has to be above 0,
    // or the loop would not end.
    const std::size_t cut = utf8_cut(line, room);
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    room = kFoldOctets - 1;
  }
  out.append(line);
  out += "\r\n";
}

// Appends one card and returns false when the City-State-Zip line is neither empty nor splits into
// its parts. The card is written in full even then, with the line in a LABEL. words_ and name_
// serve as scratch from card to card.
bool VcardWriter::append(std::string& out, const FieldTexts& f, std::string_view uid, const Countries* countries) {
  const std::string& name = f[FieldId::name];
  out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  if (!uid.empty()) property(out, "UID", uid);
  // A record without a name puts its company in FN. With the empty N written below, this is the
  // pattern by which end_card() knows a company's card and leaves the name empty again.
  property(out, "FN", name.empty() ? f[FieldId::company] : name);
  // family; given; additional; prefix; suffix
  split_person_name(name, words_, name_);
  std::size_t start = out.size();
  // Built by hand and not with property(), which would escape the semicolons between the
  // components.
  out += "N:";
  append_escaped(out, name_.family);
  out += ';';
  append_escaped(out, name_.given);
  out += ";;;";
  append_escaped(out, name_.suffix);
  end_content_line(out, start);
  if (!f[FieldId::company].empty()) property(out, "ORG", f[FieldId::company]);
  // A country that ends the line is ADR's country.  (A line that is a
  // City-State-Zip line as it stands ends in a ZIP, not a country.)
  std::string_view line = f[FieldId::city_state_zip];
  std::string_view country;
  auto csz = parse_city_state_zip(line);
  // The country is split off only when the line does not parse as it stands, and the split counts
  // only when the rest then parses. Otherwise `line` stays whole and `country` empty.
  if (!csz && countries != nullptr)
    if (auto split = split_trailing_country(line, *countries))
      if (auto parts = parse_city_state_zip(split->line)) line = split->line, country = split->country, csz = std::move(parts);
  // An empty line counts as parsed, since nothing is lost.
  bool parsed = csz.has_value() || line.empty();
  if (!f[FieldId::street].empty() || csz) {
    start = out.size();
    // The two semicolons after the colon leave the PO box and the extended address empty, which
    // makes the street the third component.
    out += "ADR;TYPE=WORK:;;";
    append_escaped(out, f[FieldId::street]);
    out += ';';
    if (csz) {
      append_escaped(out, csz->city);
      out += ';';
      append_escaped(out, csz->state);
      out += ';';
      append_escaped(out, csz->zip);
    } else {
      // Empty city, state and ZIP keep their places, so that the country stays the seventh
      // component.
      out += ";;";
    }
    out += ';';
    append_escaped(out, country);
    end_content_line(out, start);
  }
  // A line that ADR's parts would not give back as it is written ("City ST
  // 12345", a second blank) goes into LABEL too, whole, after the street.
  if (!parsed) {
    // The line stands alone in the label, and so is the last line that end_card() looks for.
    property(out, "LABEL;TYPE=WORK", f[FieldId::city_state_zip]);
  } else if (csz && join_city_state_zip(csz->city, csz->state, csz->zip) != line) {
    start = out.size();
    out += "LABEL;TYPE=WORK:";
    if (!f[FieldId::street].empty()) {
      append_escaped(out, f[FieldId::street]);
      // Added after the escaping, as the written form of a newline. The reader turns it back into
      // one and takes what follows as the City-State-Zip line.
      out += "\\n";
    }
    // Takes the whole field and not `line`, from which a country may have been cut.
    append_escaped(out, f[FieldId::city_state_zip]);
    end_content_line(out, start);
  }
  if (!f[FieldId::phone].empty()) property(out, "TEL;TYPE=WORK", f[FieldId::phone]);
  out += "END:VCARD\r\n";
  return parsed;
}

bool append_vcard(std::string& out, const FieldTexts& f, std::string_view uid, const Countries* countries) {
  return VcardWriter().append(out, f, uid, countries);
}

bool looks_like_vcard(std::string_view text) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  std::size_t i = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone, or none, ends here; substr() would throw on npos.
  if (i == std::string_view::npos) return false;
  return ascii_iequals(text.substr(i, 11), "BEGIN:VCARD");
}

namespace {

// A content line taken apart where it stands: NAME;PARAM;PARAM:VALUE, the
// group before the name dropped.
struct Property {
  std::string_view name;
  std::string_view params;  // after the name's ";", as written
  std::string_view value;
};

bool split_property(std::string_view line, Property& p) {
  // A ":" or ";" inside quotes belongs to a parameter's value and separates nothing.
  bool quoted = false;
  std::size_t colon = std::string_view::npos, semi = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') quoted = !quoted;
    else if (c == ';' && !quoted && semi == std::string_view::npos) semi = i;
    else if (c == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return false;
  // The search stops at the colon, so a semicolon found lies before it; with none, npos compares
  // as greater. "item1.TEL;TYPE=work:555" gives the name TEL, the parameters "TYPE=work" and the
  // value 555.
  std::size_t name_end = semi < colon ? semi : colon;
  p.name = line.substr(0, name_end);
  if (auto dot = p.name.rfind('.'); dot != std::string_view::npos) p.name.remove_prefix(dot + 1);
  p.params = semi < colon ? line.substr(semi + 1, colon - semi - 1) : std::string_view();
  p.value = line.substr(colon + 1);
  return true;
}

// Calls each(param) for the parameters, split at ";" outside quotes.
template <class Each>
void each_param(std::string_view params, Each each) {
  bool quoted = false;
  std::size_t from = 0;
  // Runs one step past the end so that the last parameter, which no ";" follows, is handed over
  // too.
  for (std::size_t i = 0; i <= params.size(); ++i) {
    if (i < params.size() && params[i] == '"') quoted = !quoted;
    if (i == params.size() || (params[i] == ';' && !quoted)) {
      if (i > from) each(params.substr(from, i - from));
      from = i + 1;
    }
  }
}

// The value of KEY=VALUE (KEY in capitals), unquoted, in capitals.
std::string param_value(std::string_view params, std::string_view key) {
  std::string v;
  each_param(params, [&](std::string_view s) {
    // The first parameter that yields a value wins. The size test must come before s[key.size()]
    // is read.
    if (!v.empty() || s.size() <= key.size() || s[key.size()] != '=' || !ascii_iequals(s.substr(0, key.size()), key)) return;
    s.remove_prefix(key.size() + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    for (char c : s) v += ascii_upper(c);
  });
  return v;
}

bool has_bare(std::string_view params, std::string_view word) {
  bool found = false;
  each_param(params, [&](std::string_view s) { found = found || ascii_iequals(s, word); });
  return found;
}

bool has_type(std::string_view params, std::string_view type) {
  bool found = false;
  each_param(params, [&](std::string_view v) {
    if (v.size() > 5 && ascii_iequals(v.substr(0, 5), "TYPE=")) v.remove_prefix(5);
    else if (v.find('=') != std::string_view::npos) return;
    // TYPE=WORK,VOICE or TYPE="work,voice" or the bare WORK of 2.1
    std::size_t i = 0;
    while (i <= v.size()) {
      std::size_t j = v.find(',', i);
      if (j == std::string_view::npos) j = v.size();
      std::string_view t = v.substr(i, j - i);
      // The quotes go one at a time because the split at commas parts them: "work,voice" in quotes
      // comes apart as a quote with work, and voice with a quote.
      if (!t.empty() && t.front() == '"') t.remove_prefix(1);
      if (!t.empty() && t.back() == '"') t.remove_suffix(1);
      found = found || ascii_iequals(t, type);
      i = j + 1;
    }
  });
  return found;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// `v` must not point into `out`, which is cleared before anything is read.
void decode_quoted_printable(std::string_view v, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Both digits must be there: "=E9" gives 14 * 16 + 9 = 233. Any other "=" is kept as it
    // stands.
    if (v[i] == '=' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
      out += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
}

// The value's components (split at unescaped ';'), unescaped, into
// `parts` (whose strings are reused); a newline inside one becomes
// `newline`, as an address's lines would be written on one.
void components(std::string_view v, std::string_view newline, std::vector<std::string>& parts) {
  // n counts the parts in use, while the vector may still hold more strings from an earlier value;
  // the resize at the end drops those. An empty value gives one empty part.
  std::size_t n = 1;
  if (parts.empty()) parts.emplace_back();
  parts[0].clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      // The escaped character is consumed here, so an escaped ";" is text and does not split. A
      // backslash that ends the value has nothing to escape and is kept.
      char next = v[++i];
      if (next == 'n' || next == 'N') parts[n - 1] += newline;
      else parts[n - 1] += next;
    } else if (c == ';') {
      if (n == parts.size()) parts.emplace_back();
      parts[n++].clear();
    } else if (c == '\n') {
      // A bare newline can come out of quoted-printable text, where =0A stands for it.
      parts[n - 1] += newline;
    } else if (c != '\r') {
      parts[n - 1] += c;
    }
  }
  parts.resize(n);
}

// A component the card left out reads as empty, so callers need not check how many there are.
std::string_view part(const std::vector<std::string>& parts, std::size_t i) {
  return i < parts.size() ? std::string_view(parts[i]) : std::string_view();
}

// Holds one card at a time in entry_, with N, ADR and LABEL kept aside until the card ends. The
// have_ flags tell which properties of the present card have been taken.
class VcardReader final : public FoldedRecordReader {
 public:
  VcardReader(std::string default_charset, Sink sink)
      : FoldedRecordReader(true, std::move(default_charset), std::move(sink)) {}

 private:
  TextProblem end() override {
    if (in_card_) return {true, "line " + std::to_string(entry_.line) + ": a BEGIN:VCARD without its END:VCARD"};
    return {};
  }

  // A card still open when another begins, or its calendar ends, is
  // rejected by its line: its properties may be the next card's.
  void reject_open_card(long line, std::string_view what) {
    if (!in_card_) return;
    in_card_ = false;
    // Replaces any earlier error of the card. The record still goes to the sink, under the line of
    // its own BEGIN.
    entry_.error = "a BEGIN:VCARD without its END:VCARD (" + std::string(what) + " on line " +
                   std::to_string(line) + ")";
    sink_(entry_);
  }

  void begin_card(long line) {
    in_card_ = true;
    entry_.line = line;
    for (auto& f : entry_.fields) f.clear();
    entry_.error.clear();
    entry_.note.clear();
    entry_.country.clear();
    entry_.group = false;
    // n_ and adr_ keep the last card's components. Only these flags stop them from being read, so
    // they must be reset for each card.
    have_fn_ = have_org_ = have_label_ = have_n_ = have_adr_ = adr_is_work_ = false;
    tel_rank_ = kNoTel;
    label_.clear();
  }

  // How a TEL ranks, lowest first: a preferred one (vCard 4.0's PREF=1 to
  // 100, lowest first; 3.0's TYPE=pref and 2.1's PREF as PREF=1), then one
  // of no kind, work, home, mobile, and the others, as the CSV columns rank.
  static int tel_rank(std::string_view params);
  // Worse than any rank tel_rank() can give, the highest being 101 * 8 + 4 = 812, so the first TEL
  // is always taken.
  static constexpr int kNoTel = 1 << 20;

  void content_line(long line, std::string_view text) override;
  void end_card();

  bool in_card_ = false;
  TextRecord entry_;
  std::vector<std::string> parts_, n_, adr_;
  bool have_fn_ = false, have_org_ = false, have_label_ = false;
  int tel_rank_ = kNoTel;
  bool have_n_ = false, have_adr_ = false, adr_is_work_ = false;
  std::string label_;
  std::string decoded_;  // scratch
};

void VcardReader::content_line(long line, std::string_view text) {
  Property p;
  if (text.empty() || !split_property(text, p)) return;
  if (ascii_iequals(p.name, "BEGIN") && ascii_iequals(p.value, "VCARD")) {
    // Must come before begin_card(), which wipes the open card's record.
    reject_open_card(line, "another BEGIN:VCARD");
    begin_card(line);
    return;
  }
  if (!in_card_) return;
  if (ascii_iequals(p.name, "END") && ascii_iequals(p.value, "VCARD")) {
    end_card();
    return;
  }
  if (ascii_iequals(p.name, "END") && ascii_iequals(p.value, "VCALENDAR")) {
    reject_open_card(line, "END:VCALENDAR");
    return;
  }
  // A contact group (vCard 4.0's, and Apple's of 3.0) is no address.
  if (ascii_iequals(p.name, "KIND") || ascii_iequals(p.name, "X-ADDRESSBOOKSERVER-KIND")) {
    if (ascii_iequals(p.value, "group")) entry_.group = true;
    return;
  }
  enum class Kind { org, fn, n, adr, label, tel };
  Kind kind;
  FieldId target;
  if (ascii_iequals(p.name, "ORG")) kind = Kind::org, target = FieldId::company;
  else if (ascii_iequals(p.name, "FN")) kind = Kind::fn, target = FieldId::name;
  else if (ascii_iequals(p.name, "N")) kind = Kind::n, target = FieldId::name;
  else if (ascii_iequals(p.name, "ADR")) kind = Kind::adr, target = FieldId::street;
  else if (ascii_iequals(p.name, "LABEL")) kind = Kind::label, target = FieldId::city_state_zip;
  else if (ascii_iequals(p.name, "TEL")) kind = Kind::tel, target = FieldId::phone;
  else return;
  std::string_view raw = p.value;
  if (!p.params.empty()) {
    std::string encoding = param_value(p.params, "ENCODING");
    // Base64 data is passed over without an error.
    if (encoding == "B" || encoding == "BASE64") return;
    if (encoding == "QUOTED-PRINTABLE" || has_bare(p.params, "QUOTED-PRINTABLE")) {
      // Has to come before recode(), because the charset describes the decoded bytes. decoded_ is
      // a member so that `raw` can still point to it after this block.
      decode_quoted_printable(raw, decoded_);
      raw = decoded_;
    }
  }
  std::string charset = p.params.empty() ? std::string() : param_value(p.params, "CHARSET");
  if (!recode(raw, charset)) {
    // Only the first error is kept. The card goes on being read and reaches the sink with it.
    if (entry_.error.empty())
      entry_.error = std::string(kFieldTitles[target]) + " is not valid " + (charset.empty() ? default_charset() : charset);
    return;
  }
  // A label keeps its newlines because end_card() looks for the last one; the other properties get
  // ", " to fit on one line.
  components(raw, kind == Kind::label ? "\n" : ", ", parts_);
  switch (kind) {
    case Kind::org: {
      if (have_org_) return;
      have_org_ = true;
      // The organization, then its units after ", " while they fit.
      std::string& company = entry_.fields[FieldId::company];
      const auto limit = static_cast<std::size_t>(field(FieldId::company).limit);
      // Once one unit is left out, the later ones are too, even short ones, so what is kept has no
      // gaps. If the limit were 40, a unit of 9 after 30 characters would need 30 + 2 + 9 = 41 and
      // be left out.
      std::string left_out;
      for (const auto& u : parts_) {
        if (u.empty()) continue;
        if (company.empty()) {
          company = u;
        } else if (left_out.empty() && character_count(company, true) + 2 + character_count(u, true) <= limit) {
          company += ", " + u;
        } else {
          left_out += (left_out.empty() ? "" : ", ") + u;
        }
      }
      if (!left_out.empty())
        entry_.note = "Company: the unit \"" + left_out + "\" does not fit beside \"" + company + "\" and was left out";
      return;
    }
    case Kind::fn: {
      if (have_fn_) return;
      std::string& fn = entry_.fields[FieldId::name];
      fn.clear();
      // FN is a single text, so the semicolons at which components() split it are put back.
      for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (i) fn += ';';
        fn += parts_[i];
      }
      // An empty FN does not count: a later FN, or N, can still give the name.
      have_fn_ = !fn.empty();
      return;
    }
    case Kind::n:
      if (have_n_) return;
      have_n_ = true;
      // The swap hands over the strings without a copy. parts_ gets old text in return, which the
      // next components() call clears.
      n_.swap(parts_);
      return;
    case Kind::adr: {
      bool work = has_type(p.params, "WORK");
      // The first ADR stands unless a later one is the first marked WORK. Of home, work and work,
      // the second is kept.
      if (!have_adr_ || (work && !adr_is_work_)) {
        have_adr_ = true;
        adr_is_work_ = work;
        adr_.swap(parts_);
      }
      return;
    }
    case Kind::label:
      if (have_label_) return;
      have_label_ = true;
      label_ = parts_.empty() ? std::string() : parts_[0];
      return;
    case Kind::tel: {
      const int rank = tel_rank(p.params);
      // On a tie the earlier number stays.
      if (rank >= tel_rank_) return;
      tel_rank_ = rank;
      std::string_view tel = part(parts_, 0);
      // vCard 4.0 can write the number as a "tel:" URI.
      if (tel.size() >= 4 && ascii_iequals(tel.substr(0, 4), "TEL:")) tel.remove_prefix(4);
      entry_.fields[FieldId::phone] = tel;
      return;
    }
  }
}

int VcardReader::tel_rank(std::string_view params) {
  // One worse than the weakest preference, PREF=100, for a number that states none.
  int pref = 101;
  const std::string value = param_value(params, "PREF");
  // At most three digits and nothing else, so std::stoi() can neither throw nor overflow.
  if (!value.empty() && value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos) {
    const int n = std::stoi(value);
    if (n >= 1 && n <= 100) pref = n;
  }
  if (has_type(params, "PREF")) pref = std::min(pref, 1);
  int kind = 0;
  // The first match decides, so a number marked both WORK and CELL ranks as work.
  if (has_type(params, "WORK")) kind = 1;
  else if (has_type(params, "HOME")) kind = 2;
  else if (has_type(params, "CELL") || has_type(params, "MOBILE")) kind = 3;
  else if (has_type(params, "FAX") || has_type(params, "PAGER")) kind = 4;
  // The factor 8 exceeds the largest kind, 4, so the preference always outweighs the kind. A
  // mobile with PREF=1 gets 1 * 8 + 3 = 11, and a work number without one 101 * 8 + 1 = 809.
  return pref * 8 + kind;
}

void VcardReader::end_card() {
  in_card_ = false;
  FieldTexts& f = entry_.fields;
  // Stays true when there is no N or all its components are empty, as in the "N:;;;;" that
  // VcardWriter writes for a record without a name.
  bool n_empty = true;
  if (have_n_)
    for (const auto& s : n_) n_empty = n_empty && s.empty();
  // N is used only when no FN gave a name. "Lee;Ann;M;Dr;Jr" is handed on in the order Dr, Ann, M,
  // Lee, Jr.
  if (!have_fn_ && !n_empty) {
    // family; given; additional; prefix; suffix
    f[FieldId::name] = join_words({part(n_, 3), part(n_, 1), part(n_, 2), part(n_, 0), part(n_, 4)});
  } else if (have_fn_ && have_org_ && n_empty && f[FieldId::name] == f[FieldId::company]) {
    // A card of a company alone names it in FN too.
    f[FieldId::name].clear();
  }
  if (have_adr_) {
    // PO box; extended; street; locality; region; postal code; country
    std::string_view line1 = part(adr_, 2).empty() ? part(adr_, 0) : part(adr_, 2);
    bool dropped = false;
    f[FieldId::street] = join_street_lines(line1, part(adr_, 1), dropped);
    if (dropped)
      entry_.note += std::string(entry_.note.empty() ? "" : "; ") + "Street: \"" + std::string(part(adr_, 1)) + "\" (the extended address) does not fit beside \"" +
                    std::string(line1) + "\" and was left out";
    f[FieldId::city_state_zip] = join_city_state_zip(part(adr_, 3), part(adr_, 4), part(adr_, 5));
    // The country is kept apart and not joined to the City-State-Zip line.
    entry_.country = part(adr_, 6);
  }
  // Must follow the ADR step, whose line it tests and may replace.
  if (have_label_) {
    // A label holds the whole address; its last line is the City-State-Zip
    // as written, taken when there is no ADR or when it says what ADR says.
    std::size_t cut = label_.rfind('\n');
    std::string_view last = cut == std::string::npos ? std::string_view(label_) : std::string_view(label_).substr(cut + 1);
    // Beside an ADR that gave a line, the label's last line counts only if it splits into the same
    // city, state and ZIP. It then restores the spelling as written; a label for another address
    // changes nothing.
    auto csz = parse_city_state_zip(last);
    if (f[FieldId::city_state_zip].empty() ||
        (have_adr_ && csz && csz->city == part(adr_, 3) && csz->state == part(adr_, 4) && csz->zip == part(adr_, 5)))
      f[FieldId::city_state_zip] = last;
  }
  // Cards with an error and groups are passed on too, marked in the record.
  sink_(entry_);
}

}  // namespace

std::unique_ptr<TextRecordReader> make_vcard_reader(std::string default_charset, TextRecordReader::Sink sink) {
  return std::make_unique<VcardReader>(std::move(default_charset), std::move(sink));
}

VcardFile read_vcards(std::string_view text, const std::string& default_charset) {
  VcardFile file;
  // The record is copied because the reader uses the same one again for the next card. Cards read
  // before a problem stay in `file.cards`.
  auto reader = make_vcard_reader(default_charset, [&](const TextRecord& r) { file.cards.push_back(r); });
  (void)reader->feed(text);
  file.problem = reader->finish();
  return file;
}

}  // namespace maillist
