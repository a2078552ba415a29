// The program's start-up with its real dependencies, one of them replaced by the scenario named
// as the first argument:
//   program              nothing replaced (the context is whichever one this program links)
//   thread-fails ERRNO   creating the context thread fails with that error number
//   context-fails        building the application context fails
//   failing-plugin       a plugin whose set-up fails is registered after the program's own
// Whatever happens, it first prints the stack size that the context thread is asked for.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "startup.hpp"

namespace {

class FailingPlugin final : public platform::Plugin {
 public:
  std::string name() const override { return "failing"; }
  platform::Status setup(platform::AppHandle&) override {
    return platform::make_error("the plugin could not start");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view scenario = argc > 1 ? argv[1] : "program";
  ostrel::StartupDeps deps = ostrel::program_deps();

  const int thread_error = scenario == "thread-fails" && argc > 2 ? std::atoi(argv[2]) : 0;
  deps.create_thread = [create = deps.create_thread, thread_error](pthread_t* thread, const pthread_attr_t* attr,
                                                                   void* (*body)(void*), void* arg) {
    std::size_t stack = 0;
    pthread_attr_getstacksize(attr, &stack);
    std::printf("context thread stack: %zu\n", stack);
    std::fflush(stdout);
    if (thread_error != 0) return thread_error;
    return create(thread, attr, body, arg);
  };

  if (scenario == "context-fails") {
    deps.generate_context = []() -> platform::Result<platform::Context> {
      return platform::make_error("the context could not be built");
    };
  } else if (scenario == "failing-plugin") {
    deps.plugins = [plugins = deps.plugins] {
      auto list = plugins();
      list.push_back(std::make_unique<FailingPlugin>());
      return list;
    };
  } else if (scenario != "program" && scenario != "thread-fails") {
    std::fprintf(stderr, "unknown scenario: %.*s\n", int(scenario.size()), scenario.data());
    return 2;
  }
  ostrel::run_program(deps);
}
