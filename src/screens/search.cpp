// The key search on the name index, and menu choice "1" that runs it.
#include "screens/search.h"

#include "screens/data_access.h"
#include "screens/program.h"
#include "screens/record_view.h"

namespace maillist {
namespace {

void set_hit(Program& p, std::int64_t hit) {
  p.search_hit = hit;
  if (hit != -1) p.current_offset = NameIndex::record_offset_of(hit);
}

}  // namespace

void load_name_index(Program& p) {
  p.current_offset = 0;
  if (p.name_index.loaded()) return;
  p.console.write("Please stand by, I'm initializing...\n");
  // A large file takes a while to load: the operator sees the message meanwhile.
  p.console.present();
  p.name_index.view(p.data_file);
  p.index_stamp = p.data_file.stamp();
}

void prompt_search_key(Program& p) {
  p.console.write("Please enter the search 'Key' ");
  p.console.read_line(p.search_key, 25);
  set_hit(p, find_confirmed(p.name_index, p.data_file, p.search_key, 0, p.record_buffer));
}

void continue_search(Program& p) {
  set_hit(p, find_confirmed(p.name_index, p.data_file, p.search_key, NameIndex::next_entry(p.search_hit),
                            p.record_buffer));
}

void search_for_record(Program& p) {
  Console& con = p.console;
  con.clear_screen();
  con.set_cursor(4, 10);
  p.current_offset = 0;
  if (!open_data_or_tell(p)) return;
  // Another program changed the file since the index was read from it.
  if (p.name_index.loaded() && !(p.index_stamp == p.data_file.stamp())) p.name_index.mark_stale();
  if (!p.name_index.loaded()) load_name_index(p);
  con.set_cursor(8, 8);
  prompt_search_key(p);
  view_search_hit(p);
}

}  // namespace maillist
