#pragma once
// How many processors the web view counts. It sizes its own thread pools and answers a page's
// `navigator.hardwareConcurrency` from the processors that are online, even when this process may
// run on fewer of them (an affinity set with taskset, a container's cpuset). Pages size their
// worker pools by that answer: on two allowed processors of an eight-processor machine, a page
// started nine busy workers that all shared those two. So the web view is told the count this
// process may really use, through the variable it reads for it. (It still rounds the number it
// gives pages, as it does on any machine.)

namespace platform::gtk {

// The variable the web view's processes read their processor count from.
inline constexpr const char* kProcessorCountVariable = "WTF_numberOfProcessorCores";

// The processors this process may run on (its CPU affinity), or 0 when that cannot be told.
unsigned usable_processors();

// The processors that are online, or 0 when that cannot be told.
unsigned online_processors();

// Sets the variable to `usable` when that is known and fewer than `online`, unless the user has
// set it already. Must run before the first web context exists and before any other thread reads
// the environment. Returns the count the web view will use, or 0 for its own (the online count).
unsigned count_processors(unsigned usable = usable_processors(), unsigned online = online_processors());

}  // namespace platform::gtk
