// Start-up failures are fatal: each scenario runs as a child process, and the tests read its
// real exit status (or the signal that ended it) and what it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool exited = false;  // ended through exit (status), or else killed by a signal
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A private X server for the scenarios that get as far as opening the window system.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {OSTREL_XVFB, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                     "-screen", "0", "1024x768x24"};
    auto args = c_strings(argv);
    const int spawned = posix_spawn(&pid_, OSTREL_XVFB, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class Startup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An abort is expected in some scenarios: no core files.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }

  // Runs the program with a small environment of its own: no display unless one is given, and
  // per-user folders in a temporary folder.
  Outcome run(std::vector<std::string> argv, const std::optional<std::string>& display = std::nullopt) {
    const fs::path config = tmp.path() / "config";
    const fs::path runtime = tmp.path() / "runtime";
    fs::create_directories(config);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + tmp.path().string(),
        "XDG_CONFIG_HOME=" + config.string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),  // no stray Wayland socket to find
        "LANG=C.UTF-8",
        "NO_AT_BRIDGE=1",
    };
    if (display) env.push_back("DISPLAY=" + *display);

    const fs::path out = tmp.path() / "stdout";
    const fs::path err = tmp.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto args = c_strings(argv);
    auto envp = c_strings(env);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv.front() << ": " << std::strerror(spawned);
      return outcome;
    }
    // Every scenario ends by itself at once; one that goes on (a window opened after all) is
    // stopped rather than left to hang the suite.
    int raw = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << argv.front() << " did not end; stopping it";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    outcome.exited = WIFEXITED(raw);
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    outcome.out = read_all(out);
    outcome.err = read_all(err);
    return outcome;
  }

  TempDir tmp;
};

// The standard fatal-error report of a thread: its name, where in our sources, then the message
// on a line of its own. Gives the message, or nothing when the text is not such a report.
std::optional<std::string> report_message(const std::string& text, const std::string& thread) {
  const std::string head = "fatal error in thread '" + thread + "' at shell/src/startup.cpp:";
  static const std::regex position(R"(\d+:\d+:\n)");
  if (!text.starts_with(head)) return std::nullopt;
  std::smatch where;
  const std::string rest = text.substr(head.size());
  if (!std::regex_search(rest, where, position, std::regex_constants::match_continuous)) return std::nullopt;
  std::string message = where.suffix();
  if (!message.ends_with("\n")) return std::nullopt;
  message.pop_back();
  return message;
}

constexpr const char* kStackLine = "context thread stack: 8388608\n";

// ---- the context thread cannot be created ----

class ThreadCreationFails : public Startup, public ::testing::WithParamInterface<int> {};

TEST_P(ThreadCreationFails, EndsWithStatus101AndTheSystemsError) {
  const int error = GetParam();
  const Outcome o = run({OSTREL_SCENARIOS, "thread-fails", std::to_string(error)});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, kStackLine);
  // The system's error: its text, then its number and name.
  EXPECT_EQ(report_message(o.err, "main"), std::string("unable to create thread with 8MiB stack: ") +
                                               std::strerror(error) + " (os error " + std::to_string(error) +
                                               ", " + strerrorname_np(error) + ")");
}

INSTANTIATE_TEST_SUITE_P(Startup, ThreadCreationFails, ::testing::Values(EAGAIN, EPERM),
                         [](const auto& info) { return std::string(strerrorname_np(info.param)); });

// ---- building the application context fails on its thread ----

struct ContextCase {
  const char* name;
  std::string program;
  const char* scenario;
  std::string error;  // how the context thread's message starts
};
void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class ContextFails : public Startup, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(ContextFails, TheContextThreadReportsFirstThenTheFixedLine) {
  const ContextCase& c = GetParam();
  if (c.program.empty()) GTEST_SKIP() << "this build has no context that fails to parse";
  const Outcome o = run({c.program, c.scenario});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, kStackLine);
  // The context thread's report comes first; the UI thread's fixed line ends the output.
  const std::string fixed = "the generated application context failed fatally while it was being created\n";
  ASSERT_TRUE(o.err.ends_with(fixed)) << o.err;
  const auto message = report_message(o.err.substr(0, o.err.size() - fixed.size()), "create generated app context");
  ASSERT_TRUE(message.has_value()) << o.err;
  EXPECT_TRUE(message->starts_with(c.error)) << *message;
  EXPECT_EQ(message->find('\n'), std::string::npos) << *message;
}

INSTANTIATE_TEST_SUITE_P(
    Startup, ContextFails,
    ::testing::Values(ContextCase{"an_error_from_the_builder", OSTREL_SCENARIOS, "context-fails",
                                  "the context could not be built"},
                      ContextCase{"a_version_text_that_does_not_parse", OSTREL_BAD_VERSION_PROGRAM, "program",
                                  "the package version does not parse: "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the shell cannot be built from the context ----

TEST_F(Startup, AFailingPluginSetUpEndsWithTheShellsError) {
  if (std::string(OSTREL_XVFB).empty()) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "the virtual X server did not start";
  const Outcome o = run({OSTREL_SCENARIOS, "failing-plugin"}, display.name());
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, kStackLine);
  EXPECT_EQ(report_message(o.err, "main"),
            "error while running the application: plugin \"failing\" failed to set up: the plugin could not start")
      << o.err;
  // Nothing of the window's life was reached: the window-state file was not written.
  EXPECT_FALSE(fs::exists(tmp.path() / "config" / "com.tavimor.ostrel" / ".window-state.json"));
}

TEST_F(Startup, TheProgramWithoutADisplayEndsWithStatus101AndSaysWhy) {
  const Outcome o = run({OSTREL_PROGRAM});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, "");
  const auto message = report_message(o.err, "main");
  ASSERT_TRUE(message.has_value()) << o.err;
  EXPECT_TRUE(message->starts_with("error while running the application: failed to initialise the window system: "))
      << *message;
  EXPECT_NE(message->find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << *message;
}

// ---- memory runs out ----

class AllocationFails : public Startup, public ::testing::WithParamInterface<const char*> {};

TEST_P(AllocationFails, SaysHowMuchAndAbortsAtOnce) {
  const Outcome o = run({OSTREL_ALLOC_PROBE, GetParam()});
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.signal, SIGABRT);
  EXPECT_EQ(o.out, "");  // nothing runs after the failed allocation
  EXPECT_EQ(o.err, "memory allocation of 4611686018427387904 bytes failed\n");
}

INSTANTIATE_TEST_SUITE_P(Startup, AllocationFails, ::testing::Values("new", "new[]", "aligned", "nothrow"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name == "new[]" ? std::string("new_array") : name;
                         });

}  // namespace
