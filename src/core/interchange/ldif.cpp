// LDIF writing and reading.
#include "core/interchange/ldif.h"

#include <array>
#include <charconv>

#include "core/interchange/city_state_zip.h"
#include "core/record/cp437.h"
#include "core/interchange/content_lines.h"
#include "core/interchange/text_encoding.h"
#include "core/interchange/vcard.h"

namespace maillist {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as one 24-bit number and writes it as four digits of six bits each.
// Missing bytes count as zero bits and their digits become "=": "Ma" gives v = 0x4D6100, digits
// 19, 22 and 4, so "TWE=". Empty input appends nothing.
void append_base64(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    const char quad[4] = {kBase64[(v >> 18) & 63], kBase64[(v >> 12) & 63],
                          i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=',
                          i + 2 < bytes.size() ? kBase64[v & 63] : '='};
    out.append(quad, 4);
  }
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of base64 text (blanks ignored); false when it is none.
bool unbase64(std::string_view text, std::string& out) {
  out.clear();
  std::uint32_t v = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    int d = base64_digit(c);
    // A digit after a "=" is refused too, since padding may stand only at the end.
    if (d < 0 || pad > 0) return false;
    // Old bits run off the top of v, which does no harm: at most twelve low bits are still wanted
    // at any time.
    v = (v << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return pad <= 2;
}

// Whether a value may be written as it is (RFC 2849's SAFE-STRING, and no
// blank at its end, which readers may drop).
// The bytes a SAFE-STRING holds nowhere: NUL, CR, LF and every byte past ASCII.
constexpr std::array<bool, 256> kUnsafe = [] {
  std::array<bool, 256> t{};
  for (int b = 0x80; b < 256; ++b) t[static_cast<std::size_t>(b)] = true;
  t['\0'] = t['\r'] = t['\n'] = true;
  return t;
}();

bool safe_string(std::string_view v) {
  if (v.empty()) return true;
  char first = v.front();
  // A leading blank, ":" or "<" would be read as part of the separator after the attribute's name,
  // so such values go out in base64. The test for an empty value must come first, as front() and
  // back() need a character.
  if (first == ' ' || first == ':' || first == '<' || v.back() == ' ') return false;
  for (char c : v)
    if (kUnsafe[static_cast<unsigned char>(c)]) return false;
  return true;
}

void attribute(std::string& out, std::string_view name, std::string_view value) {
  // out already holds the earlier lines, so the place where this one begins is kept for
  // end_content_line.
  const std::size_t start = out.size();
  out.append(name);
  if (safe_string(value)) {
    out += ": ";
    out.append(value);
  } else {
    // The second colon tells a reader that the value is base64; content_line looks for it.
    out += ":: ";
    append_base64(out, value);
  }
  end_content_line(out, start);
}

// A postal address's line as RFC 4517 writes it: "\24" and "\5C" for a
// "$" and a "\" inside one, appended.
void append_postal_line(std::string& out, std::string_view line) {
  // The backslash must be escaped as well as the "$", or a value holding the plain text "\24"
  // would come back as "$". end_entry undoes both.
  for (char c : line) {
    if (c == '$') out += "\\24";
    else if (c == '\\') out += "\\5C";
    else out += c;
  }
}

}  // namespace

void append_rdn_value(std::string& out, std::string_view value) {
  auto special = [&value](std::size_t i) {
    const char c = value[i];
    return c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' || c == '\\' || c == '=' ||
           c == '\0' || (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
  };
  // from marks the start of the run not yet copied. Plain characters go out in whole runs, and the
  // append after the loop takes the last one, or the whole value when nothing was special.
  std::size_t from = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!special(i)) continue;
    out.append(value.data() + from, i - from);
    from = i + 1;
    // A NUL is written as its hex pair, for a backslash before the raw byte would still leave a
    // NUL in the text.
    if (value[i] == '\0') {
      out += "\\00";
    } else {
      out += '\\';
      out += value[i];
    }
  }
  out.append(value.data() + from, value.size() - from);
}

std::string escape_rdn_value(std::string_view value) {
  std::string out;
  append_rdn_value(out, value);
  return out;
}

namespace {

// The hash of a name's characters (from `next`, -1 at the end) folded as
// caseIgnoreMatch folds them.
template <class Next>
std::uint64_t folded_name_hash(Next next) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  // Each character is mixed in before the multiplication, so the order of the characters counts
  // and not just which ones occur.
  auto put = [&h](char32_t c) { h = (h ^ c) * 0x100000001B3ull; };
  bool blank = false, begun = false;
  for (std::int32_t n; (n = next()) >= 0;) {
    auto c = static_cast<char32_t>(n);
    if (c == ' ' || c == 0xA0 || c == 0) {
      // A blank is only noted here and hashed when another character follows. Leading blanks are
      // never noted because begun is still false, and trailing ones are never hashed: "  Acme  Co
      // " hashes as "acme co".
      blank = begun;
      continue;
    }
    if (blank) put(' ');
    blank = false, begun = true;
    // In these three ranges the small letter lies 0x20 above its capital, as 0xC4 goes to 0xE4.
    // 0xD7 is the multiplication sign and 0x3A2 is no letter, so both are left as they are.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2))
      c += 0x20;
    else if (c == 0xB5) c = 0x3BC;  // the micro sign is a small mu
    else if (c == 0x3C2) c = 0x3C3;  // a final sigma is a sigma
    // The sharp s is hashed as two characters, so that "Straße" and "STRASSE" are the same name.
    if (c == 0xDF) {
      put('s');
      c = 's';
    }
    put(c);
  }
  return h;
}

}  // namespace

std::uint64_t directory_name_hash(std::string_view s) {
  std::size_t i = 0;
  // Decodes one character per call, of up to three bytes, which is enough for code page 437's
  // characters. The bytes C3 A9 give 3 << 6 | 0x29 = 0xE9. A sequence cut off by the end of the
  // text is not read past it: its lead byte is taken as a character by itself.
  return folded_name_hash([&]() -> std::int32_t {
    if (i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    auto at = [&](std::size_t k) { return static_cast<std::int32_t>(static_cast<unsigned char>(s[i + k]) & 0x3Fu); };
    std::int32_t c = b;
    std::size_t n = 1;
    if (b >= 0xE0 && i + 2 < s.size()) c = (b & 0x0F) << 12 | at(1) << 6 | at(2), n = 3;
    else if (b >= 0xC0 && i + 1 < s.size()) c = (b & 0x1F) << 6 | at(1), n = 2;
    i += n;
    return c;
  });
}

std::uint64_t directory_name_hash_cp437(std::string_view bytes) {
  std::size_t i = 0;
  // Yields the same code points as the UTF-8 version does for the same name, and shares its
  // folding, so hashes from the two can be compared with each other.
  return folded_name_hash([&]() -> std::int32_t {
    if (i >= bytes.size()) return -1;
    return static_cast<std::int32_t>(cp437_to_unicode(static_cast<std::uint8_t>(bytes[i++])));
  });
}

std::string LdifWriter::begin() { return "version: 1\r\n\r\n"; }

// The first text that is not empty wins, in the order of the list. The result views f's own text
// and must not outlive it; it is empty only when all the fields looked at are.
std::string_view LdifWriter::entry_name(const FieldTexts& f) {
  std::string_view cn = f[FieldId::name];
  for (FieldId id : {FieldId::company, FieldId::street, FieldId::city_state_zip, FieldId::phone})
    if (cn.empty()) cn = f[id];
  return cn;
}

bool LdifWriter::repeats(std::string_view cn, bool named) { return repeats_hashed(directory_name_hash(cn), named); }

// An unnamed entry returns before the insertion, so its street or phone never makes a later name
// count as repeated. Only hashes are compared: two names that happened to share one would merely
// give the second a number it did not need. Call this once per record, in the order of output, as
// a second call for the same name reports a repeat.
bool LdifWriter::repeats_hashed(std::uint64_t hash, bool named) { return !named || !names_.insert(hash); }

bool LdifWriter::append(std::string& out, const FieldTexts& f, std::size_t number) {
  const std::string_view cn = entry_name(f);
  if (cn.empty()) return true;  // a record of nothing is no entry
  // The test for named must stay the same as the one in write_entry, which chooses the form of the
  // DN by it.
  return write_entry(out, f, number, repeats(cn, !f[FieldId::name].empty() || !f[FieldId::company].empty()));
}

// repeated must be what repeats() gave for this record. For an unnamed one that is true, which is
// what puts the uid its DN relies on among the attributes.
bool LdifWriter::write_entry(std::string& out, const FieldTexts& f, std::size_t number, bool repeated) {
  const std::string_view cn = entry_name(f);
  // Room for any 64-bit number, which has at most 20 digits; uid carries its own length, so no NUL
  // is needed.
  char uid_text[24];
  const std::string_view uid(uid_text, static_cast<std::size_t>(std::to_chars(uid_text, uid_text + sizeof uid_text, number).ptr - uid_text));
  const bool named = !f[FieldId::name].empty() || !f[FieldId::company].empty();
  scratch_.clear();
  if (!named) {
    scratch_ += "uid=";
    scratch_ += uid;
  } else {
    scratch_ += "cn=";
    append_rdn_value(scratch_, cn);
    // A repeated name gets a DN of two parts, as "cn=Acme+uid=7", which keeps it apart from the
    // first "cn=Acme".
    if (repeated) {
      scratch_ += "+uid=";
      scratch_ += uid;
    }
  }
  attribute(out, "dn", scratch_);
  out += "objectClass: top\r\nobjectClass: person\r\nobjectClass: organizationalPerson\r\n"
         "objectClass: inetOrgPerson\r\n";
  // The plain name, without the DN's escapes: those belong to the DN's syntax and not to the
  // value.
  attribute(out, "cn", cn);
  split_person_name(f[FieldId::name], words_, name_);
  // The person class demands an sn, so the whole name stands in when no family name was found.
  attribute(out, "sn", name_.family.empty() ? cn : std::string_view(name_.family));
  if (!name_.given.empty()) attribute(out, "givenName", name_.given);
  if (repeated) attribute(out, "uid", uid);
  if (!f[FieldId::company].empty()) attribute(out, "o", f[FieldId::company]);
  if (!f[FieldId::street].empty()) attribute(out, "street", f[FieldId::street]);
  auto csz = parse_city_state_zip(f[FieldId::city_state_zip]);
  // An empty line counts as parsed: there is nothing to report and no postalAddress to write.
  const bool parsed = csz.has_value() || f[FieldId::city_state_zip].empty();
  if (csz) {
    attribute(out, "l", csz->city);
    attribute(out, "st", csz->state);
    attribute(out, "postalCode", csz->zip);
  } else if (!parsed) {
    // scratch_ can be used again because the DN has already been copied to out. The street comes
    // first even when empty, so that end_entry finds the City-State-Zip text as the last line: "12
    // Elm St" and "Pier $5" give "12 Elm St$Pier \245".
    scratch_.clear();
    append_postal_line(scratch_, f[FieldId::street]);
    scratch_ += '$';
    append_postal_line(scratch_, f[FieldId::city_state_zip]);
    attribute(out, "postalAddress", scratch_);
  }
  if (!f[FieldId::phone].empty()) attribute(out, "telephoneNumber", f[FieldId::phone]);
  // The blank line ends the entry.
  out += "\r\n";
  return parsed;
}

bool looks_like_ldif(std::string_view text) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line with a leading blank continues the one before, here a folded comment, so it cannot
    // decide either.
    if (line.empty() || line.front() == '#' || line.front() == ' ') continue;
    std::size_t colon = line.find(':');
    // The first line with content settles the answer. "dn::" passes as well, since only the text
    // before the first colon is compared.
    return colon != std::string_view::npos && (ascii_iequals(line.substr(0, colon), "dn") ||
                                               ascii_iequals(line.substr(0, colon), "version"));
  }
  return false;
}

namespace {

// Gathers an entry's attributes by content_line and turns them into the five fields in end_entry,
// which hands the record to the sink. A "dn" line opens an entry; a blank line, the next "dn" or
// the end of the input closes it.
class LdifReader final : public FoldedRecordReader {
 public:
  LdifReader(std::string default_charset, Sink sink)
      : FoldedRecordReader(false, std::move(default_charset), std::move(sink)) {}

 private:
  TextProblem end() override {
    // The last entry may have no blank line after it, and would be lost without this.
    end_entry();
    return {};
  }

  // Thunderbird writes a second street line and a home address and phones
  // of its own (mozillaWorkStreet2, mozillaHome..., homePhone, mobile).
  enum Attribute { o, cn, given, sn, street, postal, l, st, postal_code, phone, street2, home_street, home_street2,
                   home_l, home_st, home_postal_code, home_phone, mobile, country, home_country, kAttributes };

  void content_line(long line, std::string_view text) override;
  void end_entry();

  bool in_entry_ = false;
  TextRecord entry_;
  // Texts stay here from entry to entry; one counts only while its flag in have_ is set.
  std::array<std::string, kAttributes> values_;
  std::array<bool, kAttributes> have_{};
  // Holds the bytes of the current base64 value, which value then views until the next one is
  // decoded.
  std::string decoded_;
};

void LdifReader::content_line(long line, std::string_view text) {
  if (text.empty()) {
    end_entry();
    return;
  }
  if (text.front() == '#') return;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    // Only an entry's first error is kept, and reading goes on with its other lines.
    if (in_entry_ && entry_.error.empty())
      entry_.error = "line " + std::to_string(line) + " is no \"attribute: value\" line";
    return;
  }
  std::string_view name = text.substr(0, colon);
  // Options (";lang-en", ";binary") do not change which field a value feeds.
  if (auto semi = name.find(';'); semi != std::string_view::npos) name = name.substr(0, semi);
  std::string_view value = text.substr(colon + 1);
  bool encoded = false;
  if (!value.empty() && (value.front() == ':' || value.front() == '<')) {
    if (value.front() == '<') return;  // a value at a URL is not fetched
    encoded = true;
    value.remove_prefix(1);
  }
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (ascii_iequals(name, "dn")) {
    // Closes an entry that no blank line ended, before its state is overwritten below.
    end_entry();
    in_entry_ = true;
    entry_.line = line;
    for (auto& f : entry_.fields) f.clear();
    entry_.error.clear();
    entry_.note.clear();
    entry_.country.clear();
    entry_.group = false;
    // Clearing the flags is enough to forget the old values, and it must be done for every entry,
    // or one without a phone would show its predecessor's.
    have_.fill(false);
    return;
  }
  // Whatever stands outside an entry, such as "version: 1", is passed over.
  if (!in_entry_) return;
  // Thunderbird's mailing lists, and a directory's groups, are no contacts.
  if (ascii_iequals(name, "objectclass")) {
    if (encoded) {
      if (!unbase64(value, decoded_)) return;
      value = decoded_;
    }
    value = without_trailing_blanks(value);
    if (ascii_iequals(value, "groupOfNames") || ascii_iequals(value, "groupOfUniqueNames")) entry_.group = true;
    return;
  }
  // Indexed by Attribute, so the names must keep the order of that enum.
  constexpr std::array<std::string_view, kAttributes> kNames = {
      "o", "cn", "givenname", "sn", "street", "postaladdress", "l", "st", "postalcode", "telephonenumber",
      "mozillaworkstreet2", "mozillahomestreet", "mozillahomestreet2", "mozillahomelocalityname", "mozillahomestate",
      "mozillahomepostalcode", "homephone", "mobile", "c", "mozillahomecountryname"};
  std::size_t a = 0;
  while (a < kAttributes && !ascii_iequals(name, kNames[a])) ++a;
  if (a == kAttributes) {
    // The longer names of the same attributes.
    if (ascii_iequals(name, "organizationname")) a = o;
    else if (ascii_iequals(name, "commonname")) a = cn;
    else if (ascii_iequals(name, "surname")) a = sn;
    else if (ascii_iequals(name, "streetaddress")) a = street;
    else if (ascii_iequals(name, "localityname")) a = l;
    else if (ascii_iequals(name, "stateorprovincename")) a = st;
    else if (ascii_iequals(name, "countryname")) a = country;
    else return;
  }
  // The flag is set only once a value has been decoded and recoded, so one that failed does not
  // keep a later value out. Long and short names share a slot: "surname" after "sn" is ignored.
  if (have_[a]) return;  // the first of several values
  if (encoded) {
    if (!unbase64(value, decoded_)) {
      if (entry_.error.empty())
        entry_.error = std::string(name) + " on line " + std::to_string(line) + " is not base64";
      return;
    }
    value = decoded_;
  }
  if (!recode(value)) {
    if (entry_.error.empty()) entry_.error = std::string(name) + " is not valid " + default_charset();
    return;
  }
  have_[a] = true;
  values_[a].assign(value);
}

void LdifReader::end_entry() {
  // Several events close an entry, often one right after another, as a blank line and then a "dn";
  // only the first hands it on.
  if (!in_entry_) return;
  in_entry_ = false;
  FieldTexts& f = entry_.fields;
  auto value = [&](Attribute a) { return have_[a] ? std::string_view(values_[a]) : std::string_view(); };
  f[FieldId::company] = value(o);
  // cn is preferred as the full name, and the given name and surname are joined only without it.
  f[FieldId::name] = have_[cn] ? std::string(value(cn)) : join_words({value(given), value(sn)});
  // An entry of a company alone names it in cn (and sn) too.
  if (have_[cn] && have_[o] && value(cn) == value(o) && !have_[given] && (!have_[sn] || value(sn) == value(cn)))
    f[FieldId::name].clear();
  // A postal address is lines split at "$", with \24 and \5C for "$" and "\".
  std::vector<std::string> postal_lines(1);
  // An escape is three characters long: two are removed in the body and the last by the loop's own
  // step. "A\24B$C" gives the lines "A$B" and "C". The list starts with one empty line, so front()
  // and back() are valid even without a postal address.
  for (std::string_view p = value(postal); !p.empty(); p.remove_prefix(1)) {
    if (p.front() == '$') postal_lines.emplace_back();
    else if (p.size() >= 3 && p.front() == '\\' && p.substr(1, 2) == "24") postal_lines.back() += '$', p.remove_prefix(2);
    else if (p.size() >= 3 && p.front() == '\\' && (p.substr(1, 2) == "5C" || p.substr(1, 2) == "5c"))
      postal_lines.back() += '\\', p.remove_prefix(2);
    else postal_lines.back() += p.front();
  }
  for (auto& s : postal_lines) {
    // t views s itself, so the trimmed text is copied out before s is replaced.
    std::string_view t = without_trailing_blanks(s);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    s = std::string(t);
  }
  // The work address, or the home one when the work one is empty.
  const bool work = have_[street] || have_[street2] || have_[postal] || have_[l] || have_[st] || have_[postal_code];
  // One attribute of the work address is enough to choose it for everything, so parts of the two
  // addresses are never mixed. The street attribute goes before the postal address's first line.
  const std::string_view line1 = work ? (have_[street] ? value(street) : std::string_view(postal_lines.front()))
                                      : value(home_street);
  const std::string_view line2 = value(work ? street2 : home_street2);
  bool dropped = false;
  f[FieldId::street] = join_street_lines(line1, line2, dropped);
  if (dropped)
    entry_.note = "Street: \"" + std::string(line2) + "\" (the second line) does not fit beside \"" +
                  std::string(line1) + "\" and was left out";
  if (!work)
    f[FieldId::city_state_zip] = join_city_state_zip(value(home_l), value(home_st), value(home_postal_code));
  else if (have_[l] || have_[st] || have_[postal_code])
    f[FieldId::city_state_zip] = join_city_state_zip(value(l), value(st), value(postal_code));
  else if (postal_lines.size() > 1)
    f[FieldId::city_state_zip] = postal_lines.back();
  entry_.country = value(work ? country : home_country);
  // Unlike the address, the phone falls back by itself, from work to home to mobile.
  f[FieldId::phone] = have_[phone] ? value(phone) : have_[home_phone] ? value(home_phone) : value(mobile);
  // An entry without a name or a company is named (cn and sn) by another
  // of its fields.
  if (have_[cn] && !have_[o] && !have_[given] && (!have_[sn] || value(sn) == value(cn)))
    for (FieldId id : {FieldId::street, FieldId::city_state_zip, FieldId::phone})
      if (f[FieldId::name] == f[id]) f[FieldId::name].clear();
  // An entry with an error, or one marked as a group, is handed on too and carries that mark with
  // it.
  sink_(entry_);
}

}  // namespace

std::unique_ptr<TextRecordReader> make_ldif_reader(std::string default_charset, TextRecordReader::Sink sink) {
  return std::make_unique<LdifReader>(std::move(default_charset), std::move(sink));
}

}  // namespace maillist
