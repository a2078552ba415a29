// The processor count the web view is told, from this process's CPU affinity.
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>

#include "processors.hpp"
#include "saved_variable.hpp"

using platform::gtk::count_processors;
using platform::gtk::kProcessorCountVariable;
using platform::gtk::online_processors;
using platform::gtk::usable_processors;

namespace {

// Each test starts without the variable, which is put back as it was afterwards.
class ProcessorCount : public ::testing::Test {
 protected:
  std::optional<std::string> variable() const { return saved_.value(); }

 private:
  platform::testing::SavedVariable saved_{kProcessorCountVariable};
};

TEST_F(ProcessorCount, FewerUsableThanOnlineAreTold) {
  struct Row {
    unsigned usable, online;
    unsigned counted;
    std::optional<std::string> set;
  };
  const Row rows[] = {
      {2, 8, 2, "2"},           // taskset -c 0,1 on eight processors
      {8, 8, 0, std::nullopt},  // all of them: the web view's own count is right
      {0, 8, 0, std::nullopt},  // affinity unknown
      {4, 0, 0, std::nullopt},  // online count unknown
  };
  for (const Row& row : rows) {
    g_unsetenv(kProcessorCountVariable);
    EXPECT_EQ(count_processors(row.usable, row.online), row.counted) << row.usable << " of " << row.online;
    EXPECT_EQ(variable(), row.set) << row.usable << " of " << row.online;
  }
}

TEST_F(ProcessorCount, TheUsersOwnSettingWins) {
  g_setenv(kProcessorCountVariable, "6", TRUE);
  EXPECT_EQ(count_processors(2, 8), 6u);
  EXPECT_EQ(variable(), "6");
  g_setenv(kProcessorCountVariable, "many", TRUE);
  EXPECT_EQ(count_processors(2, 8), 0u);
  EXPECT_EQ(variable(), "many");
}

TEST_F(ProcessorCount, TheAffinityIsRead) {
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&was)));
  EXPECT_GE(online_processors(), usable_processors());
  // Narrowed to one processor, as taskset would: that one is told.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &was)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_processors(), 1u);
  const unsigned counted = count_processors();
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
  if (online_processors() > 1) {
    EXPECT_EQ(counted, 1u);
    EXPECT_EQ(variable(), "1");
  }
}

}  // namespace
