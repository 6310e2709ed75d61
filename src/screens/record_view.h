// The record view of menu choice "1" with its actions: Edit one field in
// place, Replace the whole record through the entry form, Print its label,
// Continue to the next record holding the key, or go back to the Menu.
// Every way out closes the data file.
#pragma once

namespace maillist {

struct Program;

// Shows the record the search found (search_hit), or the no-match notice
// when it found none, and runs the actions until the view is left.
void view_search_hit(Program& p);

// Draws the record view of the record at current_offset, as the search
// read it into record_buffer.
void show_record(Program& p);

// The Edit action: asks for a field and rewrites it in the data file.
// False when the write failed (the operator has been told); the record view
// is to be left then.
bool edit_field(Program& p);

}  // namespace maillist
