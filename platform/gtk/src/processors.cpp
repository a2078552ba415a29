/*
 * Finds the processor count the web view should use: the affinity count when it is below the
 * online count, exported through the variable unless the user already set it.
 */
#include "processors.hpp"

#include <glib.h>
#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

namespace platform::gtk {

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

unsigned online_processors() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

unsigned count_processors(unsigned usable, unsigned online) {
  if (const char* set = g_getenv(kProcessorCountVariable)) {
    const std::string_view text(set);
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text that is not a whole unsigned number, such as "4x" or "-1", yields 0, the web view's own
    // count; the variable stays as set.
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
  }
  // Usable 2 of 8 online sets "2"; usable 8 of 8 changes nothing.
  if (usable == 0 || usable >= online) return 0;
  g_setenv(kProcessorCountVariable, std::to_string(usable).c_str(), FALSE);
  return usable;
}

}  // namespace platform::gtk
