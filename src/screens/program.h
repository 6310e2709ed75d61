// The state object of the interactive program: every program-wide variable,
// named as the design names it.  The session creates one; every test
// creates a fresh one.  The screens take it by reference and use what they
// need; the core calls they make take only the pieces they work on.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/store/label_output.h"
#include "core/search/name_index.h"
#include "core/record/record.h"

namespace maillist {

struct Program {
  Program(Console& console_in, Io& io_in) : console(console_in), io(io_in) {}

  Console& console;
  Io& io;

  // Answer buffers: three prompts read up to two characters.
  char choice[3] = {};
  char reply[3] = {};
  // The record view's upper-cased action letter.
  char action_letter = ' ';

  // Byte offset of the current record; 64-bit, so no file size overflows it.
  std::int64_t current_offset = 0;
  std::uint8_t record_buffer[kRecordSize] = {};

  // The open data file (its handle() is the data handle).
  DataFile data_file;
  // The data file as this instance last read or wrote it, and the current
  // record's bytes as it last read or wrote them: an Edit or Replace is
  // written only while the record on disk still holds those bytes.
  FileStamp data_stamp;
  std::uint8_t view_record[kRecordSize] = {};
  // The label output during printing.
  LabelOutput aux_stream{io};

  // Name index: bytes 0-49 of every record, back to back; loaded by the
  // first search and stale after any change to those bytes.
  NameIndex name_index;
  // The data file as the loaded index read it: loaded again once it differs.
  FileStamp index_stamp;
  char search_key[26] = {};
  std::int64_t search_hit = 0;

  // The five line buffers of the entry form and of field edit.
  char field_text[5][kFieldBufferSize] = {};
};

}  // namespace maillist
