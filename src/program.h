// The state object: every program-wide variable, named as the design names
// it.  main() creates one; every test creates a fresh one.  Procedures take
// it by reference and use what they need.
#pragma once

#include <cstdint>
#include <vector>

#include "console/console.h"
#include "store/data_file.h"
#include "store/io.h"
#include "store/record.h"

namespace maillist {

struct Program {
  Program(Console& console_in, Io& io_in) : console(console_in), io(io_in) {}

  Console& console;
  Io& io;

  // Answer buffers: three prompts read up to two characters.
  char choice[3] = {};
  char reply[3] = {};
  // The record view's upper-cased action letter; "R" runs the entry form in replace mode.
  char action_letter = ' ';

  // Byte offset of the current record; 64-bit, so no file size overflows it.
  std::int64_t current_offset = 0;
  std::uint8_t record_buffer[kRecordSize] = {};

  // The open data file (its handle() is the data handle) and the missing-file flag.
  DataFile data_stream;
  int no_data_file = 0;
  // The label output during printing, or "temp" during a sort.
  OutStream aux_stream;

  // Name index: bytes 0-49 of every record, back to back; grows with the file.
  std::vector<std::uint8_t> name_index;
  std::int64_t index_length = 0;
  int index_loaded = 0;
  char search_key[26] = {};
  std::int64_t search_hit = 0;

  int print_to_file = 0;
  int sort_scan_end = 0;

  // The five line buffers of the entry form and of field edit.
  char field_text[5][kFieldBufferSize] = {};
};

}  // namespace maillist
