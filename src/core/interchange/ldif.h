// LDIF out and in (RFC 2849), as address books and directories exchange
// it.  Out: one inetOrgPerson entry per record, its DN the Name (or the
// Company) escaped as an RDN value, a value that is not a safe string in
// base64, long lines folded.  In: the entries of a file, folded lines
// joined, base64 values decoded, the attributes that name the five fields
// taken.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "core/interchange/hash_counts.h"
#include "core/interchange/interchange.h"
#include "core/interchange/vcard.h"

namespace maillist {

// A value escaped as RFC 4514 asks of an attribute value in a DN.
std::string escape_rdn_value(std::string_view value);
void append_rdn_value(std::string& out, std::string_view value);

// The hash of a name as a directory compares it (caseIgnoreMatch): every
// letter of code page 437 in one case (ß as "ss"), blanks at either end
// dropped and a run of them as one.
std::uint64_t directory_name_hash(std::string_view utf8);
// The same of a name's code page 437 bytes (a NUL a blank): the hash of
// its UTF-8 text.
std::uint64_t directory_name_hash_cp437(std::string_view bytes);

// Writes the entries of records, remembering the names given so far (as
// their directory hashes) so that a name that repeats gets the record's
// number in its DN.
class LdifWriter {
 public:
  // What the file begins with.
  static std::string begin();
  // Appends the entry of the record numbered `number` (from 1), whose
  // texts are UTF-8: repeats() and write_entry() in turn.  Five empty
  // texts are no entry.
  bool append(std::string& out, const FieldTexts& utf8, std::size_t number);

  // The entry's name (its cn and sn): the Name, else the Company, else the
  // first other field that is not empty (inetOrgPerson wants them).
  static std::string_view entry_name(const FieldTexts& utf8);
  // Whether the entry named `cn` is told apart by its number: a directory
  // keeps each DN once, so a name that repeats one before it (as a
  // directory compares them) gets its record's number in its DN.  An entry
  // without a Name or a Company (not `named`) is named by its number
  // alone.  Remembers the name.
  bool repeats(std::string_view cn, bool named);
  // The same, for a name whose directory_name_hash is `hash`; prefetch()
  // readies the memory that it will look at.
  bool repeats_hashed(std::uint64_t hash, bool named);
  void prefetch(std::uint64_t hash) const { names_.prefetch(hash); }
  // Appends the entry; false when the City-State-Zip line could not be
  // parsed (it then goes into postalAddress).
  // (Its buffers are the writer's own, reused from entry to entry.)
  bool write_entry(std::string& out, const FieldTexts& utf8, std::size_t number, bool repeated);
  // Makes room for `n` names at once.
  void reserve(std::size_t n) { names_.reserve(n); }

 private:
  HashCounts names_;
  std::string scratch_;  // the DN, or the postal address
  std::vector<std::string_view> words_;
  PersonName name_;
};

// The entries of a file, each handed on once it has ended.  Values are in
// `default_charset` (as iconv names it; "UTF-8" or empty for no change).
std::unique_ptr<TextRecordReader> make_ldif_reader(std::string default_charset, TextRecordReader::Sink sink);

// True when the text (after any BOM, blank lines and comments) begins with
// a "dn:" or "version:" line.
bool looks_like_ldif(std::string_view text);

}  // namespace maillist
