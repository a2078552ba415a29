#pragma once
// The program's start-up: plugins, the application context built on a thread of its own, the
// shell, the event loop. Every failure before the loop runs is fatal (status 101).
#include <pthread.h>

#include <functional>
#include <vector>

#include "platform/app.hpp"

namespace ostrel {

struct StartupDeps {
  // Creates a thread; the same contract as pthread_create.
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> create_thread;
  // Builds the application context (the generated one in the program).
  std::function<platform::Result<platform::Context>()> generate_context;
  // The program's plugins, in registration order.
  std::function<std::vector<platform::PluginPtr>()> plugins;
  // What the shell applies to every web view.
  platform::WebViewOptions web_view;
};

// The real dependencies of the shipped program.
StartupDeps program_deps();

[[noreturn]] void run_program(const StartupDeps& deps);

}  // namespace ostrel
