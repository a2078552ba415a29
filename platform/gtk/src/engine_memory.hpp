#pragma once

namespace platform::gtk {

// The variables start_engine_memory sets for the web view's processes.
inline constexpr const char* kEngineAllocatorVariable = "Malloc";
inline constexpr const char* kEngineTunablesVariable = "GLIBC_TUNABLES";

// Sets the environment up so that the web view's processes, started from it, reuse large buffers
// instead of taking fresh memory from the system for each. Once, at start-up, before any thread
// is started; end_engine_memory takes it back once the web views exist.
void start_engine_memory();
void end_engine_memory();

}  // namespace platform::gtk
