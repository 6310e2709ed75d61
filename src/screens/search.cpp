// The key search on the name index.
#include "screens/search.h"

#include "screens/program.h"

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
  p.name_index.view(p.data_stream);
  p.index_stamp = p.data_stream.stamp();
}

void prompt_search_key(Program& p) {
  p.console.write("Please enter the search 'Key' ");
  p.console.read_line(p.search_key, 25);
  set_hit(p, p.name_index.find(p.search_key, 0));
}

void continue_search(Program& p) {
  set_hit(p, p.name_index.find(p.search_key, NameIndex::next_entry(p.search_hit)));
}

}  // namespace maillist
