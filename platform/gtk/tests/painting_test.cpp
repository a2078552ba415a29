// The choice between the web view's GPU and CPU painting, and of its compositing, on folders standing
// in for /dev/dri.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "painting.hpp"
#include "saved_variable.hpp"
#include "temp_dir.hpp"

using platform::gtk::choose_painting;
using platform::gtk::has_usable_render_node;
using platform::gtk::kCpuPaintingVariable;
using platform::gtk::kNoCompositingVariable;
using platform::testing::TempDir;

namespace {

void touch(const TempDir& dir, const std::string& name) { std::ofstream(dir / name).put('\0'); }

// Each test starts without either variable, which are put back as they were afterwards.
class PaintingChoice : public ::testing::Test {
 protected:
  std::optional<std::string> variable() const { return saved_.value(); }

 private:
  platform::testing::SavedVariable saved_{kCpuPaintingVariable};
  platform::testing::SavedVariable saved_compositing_{kNoCompositingVariable};
};

TEST(RenderNode, OnlyARenderNodeCounts) {
  TempDir dri;
  EXPECT_FALSE(has_usable_render_node(dri.path()));
  touch(dri, "card0");  // a display controller alone is no render node
  EXPECT_FALSE(has_usable_render_node(dri.path()));
  touch(dri, "renderD128");
  EXPECT_TRUE(has_usable_render_node(dri.path()));
  EXPECT_FALSE(has_usable_render_node(dri.path() / "missing"));
}

TEST_F(PaintingChoice, WithoutAGpuTheWebViewPaintsOnTheCpuUncomposited) {
  TempDir dri;
  const auto painting = choose_painting(dri.path());
  EXPECT_TRUE(painting.on_cpu);
  EXPECT_FALSE(painting.composited);
  EXPECT_EQ(variable(), "1");
}

TEST_F(PaintingChoice, WithAGpuTheDefaultStays) {
  TempDir dri;
  touch(dri, "renderD128");
  const auto painting = choose_painting(dri.path());
  EXPECT_FALSE(painting.on_cpu);
  EXPECT_TRUE(painting.composited);
  EXPECT_EQ(variable(), std::nullopt);
}

// The user's own variables, on machines with and without a GPU: what the web view does then.
TEST_F(PaintingChoice, TheUsersOwnSettingsWinEitherWay) {
  struct Case {
    const char* cpu;          // the CPU-painting variable as the user set it, or null
    const char* compositing;  // the no-compositing variable as the user set it, or null
    bool gpu;
    bool on_cpu;
    bool composited;
  };
  const Case cases[] = {
      {"0", nullptr, false, false, true},  // the OpenGL path asked for: it composites
      {"1", nullptr, true, true, true},    // CPU painting asked for, a GPU composites it
      {"1", nullptr, false, true, false},
      {"", nullptr, false, false, true},   // set but empty reads as off
      {nullptr, "0", false, true, true},   // compositing kept without a GPU
      {nullptr, "1", true, false, false},  // compositing turned off with a GPU
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cpu=" << (c.cpu ? c.cpu : "unset") << " compositing="
                                      << (c.compositing ? c.compositing : "unset") << " gpu=" << c.gpu);
    g_unsetenv(kCpuPaintingVariable);
    g_unsetenv(kNoCompositingVariable);
    if (c.cpu) g_setenv(kCpuPaintingVariable, c.cpu, TRUE);
    if (c.compositing) g_setenv(kNoCompositingVariable, c.compositing, TRUE);
    TempDir dri;
    if (c.gpu) touch(dri, "renderD128");
    const auto painting = choose_painting(dri.path());
    EXPECT_EQ(painting.on_cpu, c.on_cpu);
    EXPECT_EQ(painting.composited, c.composited);
    // A variable the user set is never changed.
    if (c.cpu) {
      EXPECT_EQ(variable(), c.cpu);
    }
  }
}

}  // namespace
