/*
 * Runs the program's start-up: registers the plugins and web view options on an AppBuilder, builds
 * the application context on a separate thread with an 8 MiB stack, then builds the application
 * from that context and runs its event loop. The context thread hands its result back through a
 * ContextSlot on the caller's stack, which the main thread reads only after joining. Any failure
 * before the loop runs prints a report to stderr and ends through _Exit with status 101, skipping
 * destructors and atexit handlers.
 */
#include "startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace ostrel {

namespace {

// 8 << 20 = 8388608 bytes, the figure the start-up scenarios print.
constexpr std::size_t kContextStackBytes = std::size_t(8) << 20;  // 8 MiB
constexpr const char* kContextThreadName = "create generated app context";
constexpr const char* kContextThreadOsName = "app-context";  // the system allows 15 characters

// Where in our sources a fatal error was raised, relative to the repository.
std::string_view short_file(const std::source_location& where) {
  std::string_view file = where.file_name();
  // Trims a build path such as "/build/repo/shell/src/startup.cpp" to "shell/src/startup.cpp"; a
  // path without that segment is printed whole.
  if (auto at = file.rfind("shell/src/"); at != std::string_view::npos) return file.substr(at);
  return file;
}

void report(std::string_view thread, const std::source_location& where, const std::string& message) {
  // %.*s is used because a string_view need not end in a NUL; the message goes on its own line
  // after the thread name and file:line:column.
  std::fprintf(stderr, "fatal error in thread '%.*s' at %.*s:%u:%u:\n%s\n", int(thread.size()), thread.data(),
               int(short_file(where).size()), short_file(where).data(), unsigned(where.line()),
               unsigned(where.column()), message.c_str());
  // _Exit does not flush stdio buffers, so the report is flushed here first.
  std::fflush(stderr);
}

[[noreturn]] void die(std::string_view thread, const std::source_location& where, const std::string& message) {
  report(thread, where, message);
  std::_Exit(101);
}

std::string os_error(int code) {
  // strerrorname_np gives the symbolic name, such as "EAGAIN", or null for a code it does not
  // know.
  const char* name = strerrorname_np(code);
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ", " + (name ? name : "unknown") +
         ")";
}

// Written only by the context thread and read by the main thread only after pthread_join, so the
// two never touch it at once.
struct ContextSlot {
  const StartupDeps* deps;
  std::optional<platform::Context> context;
  bool failed = false;
};

void* run_context_thread(void* data) {
  auto* slot = static_cast<ContextSlot*>(data);
  // Captured here so the report points into this function rather than into the builder.
  const std::source_location here = std::source_location::current();
  auto made = slot->deps->generate_context();
  if (!made) {
    report(kContextThreadName, here, made.error().message);
    slot->failed = true;
    return nullptr;
  }
  slot->context.emplace(std::move(made).value());
  return nullptr;
}

}  // namespace

void run_program(const StartupDeps& deps) {
  platform::AppBuilder builder;
  for (auto& plugin : deps.plugins()) builder.plugin(std::move(plugin));
  builder.web_view_options(deps.web_view);

  ContextSlot slot{&deps, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  // create_thread follows pthread_create's contract: it returns an error number, not -1 with errno
  // set.
  const int created = deps.create_thread(&thread, &attr, &run_context_thread, &slot);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    die("main", std::source_location::current(), "unable to create thread with 8MiB stack: " + os_error(created));
  }
  pthread_setname_np(thread, kContextThreadOsName);
  pthread_join(thread, nullptr);

  // !slot.context also catches a thread that ended without setting either field; in the failed
  // case, the thread's own report is already on stderr and this fixed line follows it.
  if (slot.failed || !slot.context) {
    std::fputs("the generated application context failed fatally while it was being created\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }

  auto app = builder.build(std::move(*slot.context));
  if (!app) {
    die("main", std::source_location::current(), "error while running the application: " + app.error().message);
  }
  app.value()->run([](platform::AppHandle&, platform::RunEvent) {});
  std::abort();  // the event loop ends the process itself
}

}  // namespace ostrel
