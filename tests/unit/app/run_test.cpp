// The start-up's context thread: 8 MiB of stack, the context handed back, a failed construction
// reported as a value.
#include <pthread.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "lib_internal.h"

namespace velkarune {
namespace {

TEST(ContextThread, BuildsOnAnEightMebibyteStackAndHandsTheContextBack) {
  std::size_t stack = 0;
  auto built = build_context_on_large_stack([&stack] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    shell::ApplicationContext context;
    context.identity.version = "2.0.1";
    return context;
  });
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->identity.version, "2.0.1");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, FailedConstructionIsReported) {
  auto built = build_context_on_large_stack(
      []() -> shell::ApplicationContext { throw std::runtime_error("boom"); });
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "the generated application context failed during creation");
}

}  // namespace
}  // namespace velkarune
