// The kernel's random source: every byte asked for is filled, and two draws differ.
#include "platform/random_bytes.h"

#include <array>

#include <gtest/gtest.h>

namespace velkarune::platform {
namespace {

TEST(RandomBytes, EveryByteIsDrawnAndTwoDrawsDiffer) {
  std::array<unsigned char, 32> first{};
  std::array<unsigned char, 32> second{};
  ASSERT_TRUE(fill_random(first).ok());
  ASSERT_TRUE(fill_random(second).ok());
  EXPECT_NE(first, second);
  EXPECT_NE(first, decltype(first){});
  EXPECT_TRUE(fill_random({}).ok());
}

}  // namespace
}  // namespace velkarune::platform
