// The key search of menu choice "1" on the name index held in the state
// object: the stand-by screen while the index loads, the key prompt, and
// Continue.
#pragma once

namespace maillist {

struct Program;

// Loads the index from the open data file unless it is current, showing the
// stand-by message while it loads; either way current_offset is left at 0.
void load_name_index(Program& p);

// Asks for the key at the cursor and searches from the start of the index;
// search_hit is the match or -1, current_offset its record.
void prompt_search_key(Program& p);

// Searches for the same key again, from the entry after the last match.
void continue_search(Program& p);

}  // namespace maillist
