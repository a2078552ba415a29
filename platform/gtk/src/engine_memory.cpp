#include "engine_memory.hpp"

#include <glib.h>

namespace platform::gtk {

namespace {
// Whether start_engine_memory set the variables, so that end_engine_memory takes back only its own.
bool engine_memory_set = false;
}  // namespace

void start_engine_memory() {
#ifdef __GLIBC__
  // The web view's processes copy request bodies, messages and painted layers of megabytes into
  // memory fresh from the system, which their own allocator gives back soon after, so each copy
  // pays a page fault per 4 KiB (about 15 µs each on the machine this was measured on: 4 ms a
  // megabyte), much of it on the thread that runs the page's script and paints. The system
  // allocator with fixed thresholds keeps such buffers for reuse instead; buffers of 32 MiB and
  // more are still mapped for themselves and given back when freed. The engine's own allocator
  // also keeps script memory in separate regions, a hardening against memory-corruption attacks
  // from hostile pages; that goes with it. The web views here show only the program's own pages
  // (navigation elsewhere is refused), so what they run is never foreign script. The allocator
  // also asks the system for large pages where it grants them on request: the first time a page
  // is painted through a window-sized filter (a blur behind a dialog), the thread that paints
  // touches about 9 MiB of fresh buffers, over two thousand 4 KiB faults that roughly double that
  // paint; in 2 MiB pages they are a handful. Where the system gives no large pages the setting
  // does nothing. A choice the user made for either variable stands.
  if (g_getenv(kEngineAllocatorVariable) || g_getenv(kEngineTunablesVariable)) return;
  g_setenv(kEngineAllocatorVariable, "1", TRUE);
  g_setenv(kEngineTunablesVariable,
           "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728:glibc.malloc.hugetlb=1", TRUE);
  engine_memory_set = true;
#endif
}

void end_engine_memory() {
  if (!engine_memory_set) return;
  g_unsetenv(kEngineAllocatorVariable);
  g_unsetenv(kEngineTunablesVariable);
  engine_memory_set = false;
}

}  // namespace platform::gtk
