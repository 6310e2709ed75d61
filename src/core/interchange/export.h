// Records out as CSV, TSV, vCard or LDIF.  A field leaves without its trailing
// blanks and NUL padding; its bytes are code page 437 turned into UTF-8
// through the screen's table (a NUL inside a field becomes a blank), or
// written as they are with the code page 437 encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/interchange/countries.h"
#include "core/interchange/hash_counts.h"
#include "core/interchange/ldif.h"
#include "core/interchange/name_uuid.h"
#include "core/interchange/vcard.h"
#include "core/interchange/text_encoding.h"

namespace maillist {

enum class ExportFormat { csv, tsv, vcard, ldif };

struct ExportOptions {
  ExportFormat format = ExportFormat::csv;
  bool bom = false;        // a UTF-8 BOM first, for spreadsheet programs
  bool split_csz = false;  // City, State, Zip and Country as four columns
  bool utf8 = true;        // false: the code page 437 bytes as they are
  // CSV and TSV: a cell a spreadsheet would run as a formula gets a leading '.
  bool formula_guard = true;
  // The countries a City-State-Zip line may end in (none: every line is
  // taken apart as it stands).
  const Countries* countries = nullptr;
};

class Exporter {
 public:
  explicit Exporter(ExportOptions options) : options_(options) {}

  // The BOM and the header row.
  std::string begin() const;
  // The output of one 128-byte record, valid until the next call; `number`
  // is its number in the data file, from 1 (LDIF tells repeated names apart
  // by it).  A blank record (record_is_blank) is no card and no entry: the
  // vCard and LDIF outputs of one are empty.  A CSV row is written for
  // every record, so that the list comes back as it was.
  std::string_view add(const std::uint8_t* record, std::size_t number = 0);
  // The output of `count` records back to back (the first numbered
  // `first_number`), as add() gives each, valid until the next call.
  std::string_view add_block(const std::uint8_t* records, std::size_t count, std::size_t first_number);
  // The same bytes appended to `out`, which the caller keeps.
  void append_block(std::string& out, const std::uint8_t* records, std::size_t count, std::size_t first_number);
  // vCards one at a time, for a folder of one card a file: the UUIDs that
  // the cards of `count` records get, kUuidLength characters each in
  // `uuids` (all NUL for a blank record, which has none), each record
  // counted among its equals as add_block() counts it; then the card of a
  // record and its UUID, valid until the next call.
  void next_uuids(const std::uint8_t* records, std::size_t count, std::string& uuids);
  std::string_view card(const std::uint8_t* record, std::string_view uuid);
  // Makes room for the UIDs or names of `count` records at once, and
  // writes the blocks of cards or entries of so long a list on a few
  // threads.
  void reserve(std::size_t count);
  // The blank records left out so far.
  std::size_t blank() const { return blank_; }
  // City-State-Zip lines that could not be taken apart (split columns,
  // vCard or LDIF): each went whole into City, LABEL or postalAddress.
  std::size_t unparsed() const { return unparsed_; }

 private:
  // Writes the field at `p` as CSV; returns the end.
  char* put_field(char* p, std::string_view bytes, char delimiter) const;
  // The record's fields as UTF-8 (or its bytes as they are).
  void field_texts(const std::uint8_t* record, FieldTexts& texts) const;
  // What one thread needs to write cards or entries, reused from block
  // to block.
  struct Worker {
    FieldTexts texts;
    VcardWriter vcard;
    LdifWriter ldif;
    std::string out;
    std::size_t unparsed = 0;
  };
  // What each record of a block is, taken in file order before the block
  // is written: kBlank, or (vCard) how many equal records came before it,
  // or (LDIF) 1 when its name repeats an earlier entry's, else 0.
  static constexpr std::uint32_t kBlank = 0xFFFFFFFFu;
  void mark_block(const std::uint8_t* records, std::size_t count);
  // The UUID of a card (36 characters at `to`): a name-based UUID of the
  // record's bytes and of how many equal records came before it.
  void put_uuid(char* to, const std::uint8_t* record, std::uint32_t mark) const;
  // The card or entry of a record that is not blank, by its mark, appended to `out`.
  void write_card(const std::uint8_t* record, std::size_t number, std::uint32_t mark, Worker& worker,
                  std::string& out) const;
  ExportOptions options_;
  Cp437Decoder decoder_;
  std::size_t unparsed_ = 0;
  std::size_t blank_ = 0;
  // A row: every byte of a record as three of UTF-8, guards, quotes, delimiters, CR LF.
  char row_[4 * kRecordSize];
  std::string block_;
  std::vector<std::uint32_t> marks_;
  std::vector<std::uint64_t> hashes_;  // of a block's records (vCard) or names (LDIF)
  std::vector<Worker> workers_ = std::vector<Worker>(1);
  int threads_ = 1;  // for a block of cards or entries
  Sha1Engine engine_ = best_sha1_engine();
  HashCounts seen_;  // records' hashes: how many so far
  LdifWriter ldif_;
};

}  // namespace maillist
