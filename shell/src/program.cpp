// The program's own choices: which plugins it registers, with which settings, and where its
// application context comes from.
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "ostrel/app_context.hpp"
#include "platform/plugins/dialog.hpp"
#include "platform/plugins/fs.hpp"
#include "platform/plugins/opener.hpp"
#include "platform/plugins/os.hpp"
#include "platform/window_state.hpp"
#include "startup.hpp"

namespace ostrel {

namespace {

platform::plugins::FsLimits fs_limits() {
  platform::plugins::FsLimits limits;
#ifdef OSTREL_AUTOMATION
  // End-to-end tests watch abandoned file transfers being given up, and cannot wait minutes for
  // it. Only the automation build reads this; the shipped program reads no environment.
  if (const char* text = std::getenv("OSTREL_TEST_ABANDONED_TRANSFER_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0) limits.abandoned_after = std::chrono::milliseconds(ms);
  }
#endif
  return limits;
}

// The machine's free memory as the page is told it. End-to-end tests make a picture too large for
// it without filling the machine; only the automation build reads the override.
platform::plugins::AvailableMemory available_memory() {
#ifdef OSTREL_AUTOMATION
  if (const char* text = std::getenv("OSTREL_TEST_AVAILABLE_MEMORY")) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    if (end != text && *end == '\0') return [bytes]() -> std::optional<std::uint64_t> { return bytes; };
  }
#endif
  return platform::plugins::current_available_memory;
}

}  // namespace

StartupDeps program_deps() {
  StartupDeps deps;
  deps.create_thread = &pthread_create;
  deps.generate_context = [] { return generate_app_context(); };
  deps.plugins = [] {
    std::vector<platform::PluginPtr> plugins;
    plugins.push_back(std::make_unique<platform::plugins::OpenerPlugin>(/*open_links=*/true));
    plugins.push_back(std::make_unique<platform::plugins::DialogPlugin>());
    plugins.push_back(std::make_unique<platform::plugins::FsPlugin>(fs_limits()));
    plugins.push_back(std::make_unique<platform::plugins::OsPlugin>(available_memory()));
    plugins.push_back(platform::WindowStateBuilder().build());
    return plugins;
  };
  // The page is the whole application: the engine's browser items (Reload, Back, Open Image in
  // New Window…) have no place in it, and Reload would drop every picture without asking.
  deps.web_view.context_menu = platform::ContextMenu::EditingOnly;
  return deps;
}

}  // namespace ostrel
