// The choice between the web view's GPU and CPU painting, on folders standing in for /dev/dri.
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
using platform::testing::TempDir;

namespace {

void touch(const TempDir& dir, const std::string& name) { std::ofstream(dir / name).put('\0'); }

// Each test starts without the variable, which is put back as it was afterwards.
class PaintingChoice : public ::testing::Test {
 protected:
  std::optional<std::string> variable() const { return saved_.value(); }

 private:
  platform::testing::SavedVariable saved_{kCpuPaintingVariable};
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

TEST_F(PaintingChoice, WithoutAGpuTheWebViewPaintsOnTheCpu) {
  TempDir dri;
  EXPECT_TRUE(choose_painting(dri.path()));
  EXPECT_EQ(variable(), "1");
}

TEST_F(PaintingChoice, WithAGpuTheDefaultStays) {
  TempDir dri;
  touch(dri, "renderD128");
  EXPECT_FALSE(choose_painting(dri.path()));
  EXPECT_EQ(variable(), std::nullopt);
}

TEST_F(PaintingChoice, TheUsersOwnSettingWinsEitherWay) {
  TempDir without_gpu;
  g_setenv(kCpuPaintingVariable, "0", TRUE);
  EXPECT_FALSE(choose_painting(without_gpu.path()));
  EXPECT_EQ(variable(), "0");

  TempDir with_gpu;
  touch(with_gpu, "renderD128");
  g_setenv(kCpuPaintingVariable, "1", TRUE);
  EXPECT_TRUE(choose_painting(with_gpu.path()));
  EXPECT_EQ(variable(), "1");
}

}  // namespace
