// The main loop: the menu screen, the dispatch of the six choices, the end.
#pragma once

namespace maillist {

struct Program;

// Draws the menu on the cleared screen, leaving the cursor at row 20, column 55.
void draw_menu(Program& p);

// Runs until the menu answer "6".
void main_menu(Program& p);

}  // namespace maillist
