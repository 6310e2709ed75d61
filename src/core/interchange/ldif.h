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
#include "core/interchange/hash_counts.h"
#include "core/interchange/interchange.h"

namespace maillist {

// A value escaped as RFC 4514 asks of an attribute value in a DN.
std::string escape_rdn_value(std::string_view value);

// The hash of a name as a directory compares it (caseIgnoreMatch): every
// letter of code page 437 in one case (ß as "ss"), blanks at either end
// dropped and a run of them as one.
std::uint64_t directory_name_hash(std::string_view utf8);

// Writes the entries of records, remembering the names given so far (as
// their directory hashes) so that a name that repeats gets the record's
// number in its DN.
class LdifWriter {
 public:
  // What the file begins with.
  static std::string begin();
  // Appends the entry of the record numbered `number` (from 1), whose
  // texts are UTF-8.  Its cn and sn are the Name, else the Company, else
  // the first other field that is not empty.  False when the
  // City-State-Zip line could not be parsed (it then goes into
  // postalAddress).
  bool append(std::string& out, const FieldTexts& utf8, std::size_t number);
  // Makes room for `n` names at once.
  void reserve(std::size_t n) { names_.reserve(n); }

 private:
  HashCounts names_;
};

// The entries of a file, each handed on once it has ended.  Values are in
// `default_charset` (as iconv names it; "UTF-8" or empty for no change).
std::unique_ptr<TextRecordReader> make_ldif_reader(std::string default_charset, TextRecordReader::Sink sink);

// True when the text (after any BOM, blank lines and comments) begins with
// a "dn:" or "version:" line.
bool looks_like_ldif(std::string_view text);

}  // namespace maillist
