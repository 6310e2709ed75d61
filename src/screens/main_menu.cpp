// The main loop.  Every action, however it ends, comes back to the menu;
// the menu's own answer "6" ends the program.
#include "screens/main_menu.h"

#include "screens/entry_form.h"
#include "screens/review.h"
#include "screens/label_printing.h"
#include "screens/program.h"
#include "screens/search.h"
#include "screens/sort_list.h"

namespace maillist {
namespace {

// Draws the menu, reads one answer and runs the chosen action to its end before drawing again. The
// actions share one Program, so buffers and offsets left by one are still there for the next.
constexpr const char* kStars = "***********************************";

}  // namespace

void draw_menu(Program& p) {
  Console& con = p.console;
  con.set_cursor(4, 5);
  con.write(kStars);
  con.write(kStars);
  con.set_cursor(6, 1);
  con.write("                           M A I L I N G   L I S T");
  con.set_cursor(8, 5);
  con.write(kStars);
  con.write(kStars);
  con.write("\n\n\t          Please ....");
  con.write("\n\n\t               1.  Search for Record.");
  con.write("\n\t               2.  Review Existing Record Names.");
  con.write("\n\t               3.  Create New Record(s).");
  con.write("\n\t               4.  Print Entire List (Print Labels).");
  con.write("\n\t               5.  Sort List on Specified Field.");
  con.write("\n\t               6.  Exit to Operating System.");
  // The line feeds carry the cursor from row 8 to row 20: two to "Please", two to choice 1, five
  // to choice 6 and three to here.
  con.write("\n\n\n\t          Enter the Number of Your Choice.... ");
}

void main_menu(Program& p) {
  for (;;) {
    p.console.clear_screen();
    draw_menu(p);
    // The entry form and record view reuse this buffer for their own answers, so it is read anew
    // on each pass.
    p.console.read_line(p.choice, 1);
    switch (p.choice[0]) {
      case '1': search_for_record(p); break;
      case '2': review_record_names(p); break;
      case '3': entry_form(p, FormMode::create); break;
      case '4': print_all_labels(p); break;
      case '5': sort_list(p); break;
      case '6': return;
      // An empty or unknown answer just draws the menu again.
      default: break;
    }
  }
}

}  // namespace maillist
