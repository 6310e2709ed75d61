// A hint for the large tables (the name index, a sort's records): backed by
// 2 MiB pages, a table of a million records takes a few dozen page faults
// instead of tens of thousands, which on a virtual machine cost more than
// filling it.
#pragma once

#include <cstddef>

namespace maillist {

// Asks the kernel to back the whole 2 MiB pages inside [p, p + n) with huge
// pages.  Only a hint: nothing changes when the system does not take it.
void advise_huge_pages(void* p, std::size_t n);

}  // namespace maillist
