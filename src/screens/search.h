// Menu choice "1": the key search on the name index held in the state
// object, the stand-by screen while the index loads, the key prompt, and
// Continue; what it finds goes to the record view.
#pragma once

namespace maillist {

struct Program;

// Menu choice "1": opens the data file, loads the index when it is not
// current, asks for the key and shows what it finds in the record view.
void search_for_record(Program& p);

// Loads the index from the open data file unless it is current, showing the
// stand-by message while it loads; either way current_offset is left at 0.
void load_name_index(Program& p);

// Asks for the key at the cursor and searches from the start of the index;
// search_hit is the match or -1, current_offset its record and
// record_buffer that record as read to confirm the match.
void prompt_search_key(Program& p);

// Searches for the same key again, from the entry after the last match, as
// prompt_search_key does.
void continue_search(Program& p);

}  // namespace maillist
