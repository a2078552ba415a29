// The allocator settings handed to the web view's processes through their environment.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "engine_memory.hpp"
#include "saved_variable.hpp"

using platform::gtk::end_engine_memory;
using platform::gtk::kEngineAllocatorVariable;
using platform::gtk::kEngineTunablesVariable;
using platform::gtk::start_engine_memory;

namespace {

class EngineMemory : public ::testing::Test {
 protected:
  platform::testing::SavedVariable allocator_{kEngineAllocatorVariable};
  platform::testing::SavedVariable tunables_{kEngineTunablesVariable};
};

#ifdef __GLIBC__
// What the C library of a process started now makes of its environment: glibc ignores a setting it
// does not know without a word, so a misspelt one would only show as the old slowness.
std::string child_tunables() {
  gchar* out = nullptr;
  gint status = -1;
  const gchar* argv[] = {"/lib64/ld-linux-x86-64.so.2", "--list-tunables", nullptr};
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out,
                    nullptr, &status, nullptr)) {
    return {};
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

TEST_F(EngineMemory, ChildrenTakeTheSettingsAndLaterOnesDoNot) {
  if (!g_file_test("/lib64/ld-linux-x86-64.so.2", G_FILE_TEST_IS_EXECUTABLE)) GTEST_SKIP() << "no x86-64 loader";
  start_engine_memory();
  EXPECT_EQ(allocator_.value(), "1");
  const std::string taken = child_tunables();
  EXPECT_NE(taken.find("glibc.malloc.mmap_threshold: 0x2000000 "), std::string::npos) << taken;
  EXPECT_NE(taken.find("glibc.malloc.trim_threshold: 0x8000000 "), std::string::npos) << taken;
  EXPECT_NE(taken.find("glibc.malloc.hugetlb: 0x1 "), std::string::npos) << taken;

  end_engine_memory();
  EXPECT_EQ(allocator_.value(), std::nullopt);
  EXPECT_EQ(tunables_.value(), std::nullopt);
  EXPECT_NE(child_tunables().find("glibc.malloc.hugetlb: 0x0 "), std::string::npos);
}

TEST_F(EngineMemory, TheUsersOwnChoiceStandsAndIsKept) {
  g_setenv(kEngineTunablesVariable, "glibc.malloc.arena_max=2", TRUE);
  start_engine_memory();
  EXPECT_EQ(allocator_.value(), std::nullopt);
  end_engine_memory();
  EXPECT_EQ(tunables_.value(), "glibc.malloc.arena_max=2");

  g_unsetenv(kEngineTunablesVariable);
  g_setenv(kEngineAllocatorVariable, "0", TRUE);
  start_engine_memory();
  EXPECT_EQ(tunables_.value(), std::nullopt);
  end_engine_memory();
  EXPECT_EQ(allocator_.value(), "0");
}
#endif

}  // namespace
