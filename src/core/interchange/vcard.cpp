// vCard writing and reading.
#include "core/interchange/vcard.h"

#include <optional>

#include "core/interchange/city_state_zip.h"
#include "core/interchange/text_encoding.h"

namespace maillist {
namespace {

constexpr std::size_t kFoldOctets = 75;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = ascii_upper(c);
  return u;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> w;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_blank(s[j])) ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

void property(std::string& out, std::string_view name, std::string_view value) {
  std::string line(name);
  line += ':';
  line += value;
  append_folded(out, line);
}

}  // namespace

std::string escape_vcard(std::string_view text) {
  std::string e;
  for (char c : text) {
    switch (c) {
      case '\\': e += "\\\\"; break;
      case ',': e += "\\,"; break;
      case ';': e += "\\;"; break;
      case '\n': e += "\\n"; break;
      case '\r': break;
      default: e += c;
    }
  }
  return e;
}

void append_folded(std::string& out, std::string_view line) {
  std::size_t room = kFoldOctets;
  while (line.size() > room) {
    std::size_t cut = room;
    // Back off to the first byte of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    room = kFoldOctets - 1;
  }
  out.append(line);
  out += "\r\n";
}

bool append_vcard(std::string& out, const FieldTexts& f) {
  const std::string& name = f[FieldId::name];
  out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  property(out, "FN", escape_vcard(name.empty() ? f[FieldId::company] : name));
  auto w = words(name);
  std::string n;
  if (!w.empty()) {
    n = escape_vcard(w.back());
    n += ';';
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      if (i) n += ' ';
      n += escape_vcard(w[i]);
    }
    n += ";;;";
  } else {
    n = ";;;;";
  }
  property(out, "N", n);
  if (!f[FieldId::company].empty()) property(out, "ORG", escape_vcard(f[FieldId::company]));
  auto csz = parse_city_state_zip(f[FieldId::city_state_zip]);
  bool parsed = csz.has_value() || f[FieldId::city_state_zip].empty();
  if (!f[FieldId::street].empty() || csz) {
    std::string adr = ";;" + escape_vcard(f[FieldId::street]) + ';';
    if (csz) adr += escape_vcard(csz->city) + ';' + escape_vcard(csz->state) + ';' + escape_vcard(csz->zip);
    else adr += ";;";
    adr += ';';
    property(out, "ADR;TYPE=WORK", adr);
  }
  // The line as it was, where the parts would not join back into it.
  if (!parsed || join_city_state_zip(csz->city, csz->state, csz->zip) != f[FieldId::city_state_zip])
    property(out, "LABEL;TYPE=WORK", escape_vcard(f[FieldId::city_state_zip]));
  if (!f[FieldId::phone].empty()) property(out, "TEL;TYPE=WORK", escape_vcard(f[FieldId::phone]));
  out += "END:VCARD\r\n";
  return parsed;
}

bool looks_like_vcard(std::string_view text) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return false;
  return upper(text.substr(i, 11)) == "BEGIN:VCARD";
}

namespace {

struct Line {
  long number;
  std::string text;
};

// Physical lines joined into content lines: a line that begins with a blank
// continues the one before (the blank dropped), and a quoted-printable value
// that ends in "=" continues on the next line.
std::vector<Line> unfold(std::string_view text) {
  std::vector<Line> lines;
  long number = 0;
  bool soft_break = false;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++number;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (soft_break && !lines.empty()) {
      lines.back().text.pop_back();  // the "="
      lines.back().text.append(l);
    } else if (!l.empty() && is_blank(l.front()) && !lines.empty()) {
      lines.back().text.append(l.substr(1));
    } else if (!l.empty()) {
      lines.push_back({number, std::string(l)});
    } else {
      continue;
    }
    const std::string& t = lines.back().text;
    std::string head = upper(t.substr(0, t.find(':')));
    soft_break = !t.empty() && t.back() == '=' && head.find("QUOTED-PRINTABLE") != std::string::npos;
  }
  return lines;
}

struct Property {
  std::string name;                 // upper case, group dropped
  std::vector<std::string> params;  // upper case, as written
  std::string value;
};

std::optional<Property> split_property(const std::string& line) {
  bool quoted = false;
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return std::nullopt;
  Property p;
  p.value = line.substr(colon + 1);
  std::string head = line.substr(0, colon);
  std::vector<std::string> parts;
  std::string cur;
  quoted = false;
  for (char c : head) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  p.name = upper(parts[0]);
  if (auto dot = p.name.rfind('.'); dot != std::string::npos) p.name = p.name.substr(dot + 1);
  for (std::size_t i = 1; i < parts.size(); ++i) p.params.push_back(upper(parts[i]));
  return p;
}

std::string param_value(const Property& p, std::string_view key) {
  for (const auto& s : p.params) {
    if (s.size() > key.size() && s.compare(0, key.size(), key) == 0 && s[key.size()] == '=') {
      std::string v = s.substr(key.size() + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return {};
}

bool has_type(const Property& p, std::string_view type) {
  for (const auto& s : p.params) {
    std::string_view v = s;
    if (v.substr(0, 5) == "TYPE=") v.remove_prefix(5);
    else if (v.find('=') != std::string_view::npos) continue;
    // TYPE=WORK,VOICE or TYPE="work,voice" or the bare WORK of 2.1
    std::size_t i = 0;
    while (i <= v.size()) {
      std::size_t j = v.find(',', i);
      if (j == std::string_view::npos) j = v.size();
      std::string_view t = v.substr(i, j - i);
      if (!t.empty() && t.front() == '"') t.remove_prefix(1);
      if (!t.empty() && t.back() == '"') t.remove_suffix(1);
      if (t == type) return true;
      i = j + 1;
    }
  }
  return false;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode_quoted_printable(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '=' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
      out += static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The value's components (split at unescaped ';'), unescaped; a newline
// inside one becomes ", ", as an address's lines would be written on one.
std::vector<std::string> components(std::string_view v, std::string_view newline = ", ") {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      char n = v[++i];
      if (n == 'n' || n == 'N') parts.back() += newline;
      else parts.back() += n;
    } else if (c == ';') {
      parts.emplace_back();
    } else if (c == '\n') {
      parts.back() += newline;
    } else if (c != '\r') {
      parts.back() += c;
    }
  }
  return parts;
}

std::string part(const std::vector<std::string>& parts, std::size_t i) {
  return i < parts.size() ? parts[i] : std::string();
}

struct CardState {
  VcardEntry entry;
  std::optional<std::vector<std::string>> n, adr;
  bool adr_is_work = false;
  bool have_fn = false, have_org = false, have_tel = false, have_label = false;
  std::string label;
};

VcardEntry finish_card(CardState& c) {
  VcardEntry& e = c.entry;
  if (!c.have_fn && c.n) {
    const auto& n = *c.n;  // family; given; additional; prefix; suffix
    e.fields[FieldId::name] = join_words({part(n, 3), part(n, 1), part(n, 2), part(n, 0), part(n, 4)});
  }
  if (c.adr) {
    const auto& a = *c.adr;  // PO box; extended; street; locality; region; postal code; country
    e.fields[FieldId::street] = part(a, 2).empty() ? join_words({part(a, 0), part(a, 1)}) : part(a, 2);
    e.fields[FieldId::city_state_zip] = join_city_state_zip(part(a, 3), part(a, 4), part(a, 5));
  }
  if (c.have_label) {
    // A label holds the whole address; its last line is the City-State-Zip.
    // It is taken when there is no address, or as the address's own line
    // when it holds the same City, State and Zip.
    std::size_t cut = c.label.rfind('\n');
    std::string line = cut == std::string::npos ? c.label : c.label.substr(cut + 1);
    auto csz = parse_city_state_zip(line);
    if (e.fields[FieldId::city_state_zip].empty() ||
        (c.adr && csz && csz->city == part(*c.adr, 3) && csz->state == part(*c.adr, 4) && csz->zip == part(*c.adr, 5)))
      e.fields[FieldId::city_state_zip] = std::move(line);
  }
  return std::move(e);
}

}  // namespace

VcardFile read_vcards(std::string_view text, const std::string& default_charset) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  VcardFile file;
  std::optional<CardState> card;
  for (const Line& line : unfold(text)) {
    auto p = split_property(line.text);
    if (!p) continue;
    std::string value_upper = upper(p->value);
    if (p->name == "BEGIN" && value_upper == "VCARD") {
      card.emplace();
      card->entry.line = line.number;
      continue;
    }
    if (!card) continue;
    if (p->name == "END" && value_upper == "VCARD") {
      file.cards.push_back(finish_card(*card));
      card.reset();
      continue;
    }
    std::string encoding = param_value(*p, "ENCODING");
    bool qp = encoding == "QUOTED-PRINTABLE";
    for (const auto& s : p->params) qp = qp || s == "QUOTED-PRINTABLE";
    if (encoding == "B" || encoding == "BASE64" || p->name == "PHOTO" || p->name == "LOGO") continue;
    std::string raw = qp ? decode_quoted_printable(p->value) : p->value;
    std::string charset = param_value(*p, "CHARSET");
    if (charset.empty()) charset = default_charset;
    const std::optional<FieldId> target = p->name == "ORG" ? FieldId::company
                                          : (p->name == "FN" || p->name == "N") ? FieldId::name
                                          : p->name == "ADR" ? FieldId::street
                                          : p->name == "LABEL" ? FieldId::city_state_zip
                                          : p->name == "TEL" ? std::optional(FieldId::phone)
                                                             : std::nullopt;
    if (!target) continue;
    if (!charset.empty() && charset != "UTF-8") {
      ToUtf8 conv(charset.c_str());
      std::string utf8;
      if (!conv.usable() || !conv.feed(raw, utf8, true).ok) {
        if (!card->entry.bad_text) {
          card->entry.bad_text = true;
          card->entry.bad_field = static_cast<std::size_t>(*target);
          card->entry.bad_charset = charset;
        }
        continue;
      }
      raw = std::move(utf8);
    }
    auto parts = components(raw, p->name == "LABEL" ? "\n" : ", ");
    VcardEntry& e = card->entry;
    if (p->name == "ORG" && !card->have_org) {
      card->have_org = true;
      std::string org;
      for (const auto& u : parts) {
        if (u.empty()) continue;
        if (!org.empty()) org += ", ";
        org += u;
      }
      e.fields[FieldId::company] = org;
    } else if (p->name == "FN" && !card->have_fn) {
      std::string fn;
      for (std::size_t i = 0; i < parts.size(); ++i) fn += (i ? ";" : "") + parts[i];
      if (!fn.empty()) {
        card->have_fn = true;
        e.fields[FieldId::name] = fn;
      }
    } else if (p->name == "N" && !card->n) {
      card->n = parts;
    } else if (p->name == "ADR") {
      bool work = has_type(*p, "WORK");
      if (!card->adr || (work && !card->adr_is_work)) {
        card->adr = parts;
        card->adr_is_work = work;
      }
    } else if (p->name == "LABEL" && !card->have_label) {
      card->have_label = true;
      card->label = parts.empty() ? std::string() : parts[0];
    } else if (p->name == "TEL" && !card->have_tel) {
      card->have_tel = true;
      std::string tel = parts.empty() ? std::string() : parts[0];
      if (upper(tel.substr(0, 4)) == "TEL:") tel = tel.substr(4);
      e.fields[FieldId::phone] = tel;
    }
  }
  if (card) {
    file.ok = false;
    file.unterminated_line = card->entry.line;
  }
  return file;
}

}  // namespace maillist
