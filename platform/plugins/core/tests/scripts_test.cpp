// The page scripts of the plugins, run in Node against stand-ins for the page.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "platform/plugins/dialog.hpp"
#include "platform/plugins/event.hpp"
#include "platform/plugins/opener.hpp"
#include "platform/plugins/os.hpp"
#include "temp_dir.hpp"

namespace {

// The status is what pclose returns, or -1 when popen fails. The output holds standard output and
// standard error together.
struct NodeRun {
  int status;
  std::string output;
};

// Runs the Node binary on the harness, with the script file and, when given, one extra file as
// arguments, each in single quotes for the shell. "2>&1" folds errors into the output, so a
// failing test can print what Node reported.
NodeRun run_node(const std::string& harness, const std::string& script_file, const std::string& extra = {}) {
  std::string command = std::string(OSTREL_NODE) + " '" + harness + "' '" + script_file + "'";
  if (!extra.empty()) command += " '" + extra + "'";
  command += " 2>&1";
  NodeRun run{-1, {}};
  // With pclose as the deleter, an early return still closes the pipe.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) run.output.append(buffer.data(), n);
  // release() hands the pipe to this explicit pclose, so its exit status is kept and the deleter
  // does not close it a second time.
  run.status = ::pclose(pipe.release());
  return run;
}

TEST(PluginScripts, RunInNode) {
  // An empty OSTREL_NODE means no Node binary, so the test is skipped instead of failing.
  if (std::string(OSTREL_NODE).empty()) GTEST_SKIP() << "node is not installed";
  platform::testing::TempDir dir;
  struct Row {
    const char* name;
    std::string script;
    const char* harness;
  };
  const Row rows[] = {
      {"dialog", platform::plugins::DialogPlugin().init_script(), OSTREL_PLUGINS_DIR "/dialog/tests/dialog_script.test.mjs"},
      {"opener", platform::plugins::OpenerPlugin(true).init_script(), OSTREL_PLUGINS_DIR "/opener/tests/link_script.test.mjs"},
      {"os", platform::plugins::OsPlugin().init_script(), OSTREL_PLUGINS_DIR "/os/tests/os_script.test.mjs"},
  };
  // Each plugin's init_script is written to a file named after the plugin and run by that plugin's
  // own harness. A nonzero exit fails the test, with Node's output attached.
  for (const Row& row : rows) {
    const std::string file = dir / (std::string(row.name) + ".js");
    platform::testing::write_text(file, row.script);
    NodeRun run = run_node(row.harness, file);
    EXPECT_EQ(run.status, 0) << row.name << ":\n" << run.output;
  }
}

TEST(PluginScripts, EventsReachTheHandlersOfTheirNameWithTheirPayloadIntact) {
  if (std::string(OSTREL_NODE).empty()) GTEST_SKIP() << "node is not installed";
  platform::testing::TempDir dir;
  const std::string script = dir / "event.js";
  const std::string delivery = dir / "delivery.js";
  platform::testing::write_text(script, platform::plugins::EventPlugin().init_script());
  // The path holds a quote with parentheses, a line separator (U+2028) and characters beyond
  // ASCII, among them one outside the basic plane. The harness checks that handlers receive it
  // unchanged through delivery_script's escaping.
  const platform::Json payload = {{"paths", {"/tmp/x\");alert(1);(\"/\u2028\u00e9\U0001F600.jpg"}}};
  platform::testing::write_text(delivery, platform::plugins::EventPlugin::delivery_script("shell://drag-drop", payload));
  // The delivery script goes in as the extra argument, so the harness can run it after the event
  // script.
  NodeRun run = run_node(OSTREL_PLUGINS_DIR "/event/tests/event_script.test.mjs", script, delivery);
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
