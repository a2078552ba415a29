// A context whose compiled-in value does not parse fails with that value's error.
#include <gtest/gtest.h>

#include "ostrel/app_context.hpp"

TEST(GenContextFailure, OSTREL_FAILURE_CASE) {
  auto context = ostrel::generate_app_context();
  ASSERT_FALSE(context.ok());
  EXPECT_TRUE(context.error().message.starts_with(OSTREL_EXPECTED_ERROR)) << context.error().message;
}
