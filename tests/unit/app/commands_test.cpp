#include "commands.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace velkarune {
namespace {

class CommandRegistrationTest : public ::testing::Test, public testing::CommandFixture {};

// A row without a body would answer "not implemented" only when a page first calls it.
TEST_F(CommandRegistrationTest, EveryRowOfTheTableHasABody) {
  ASSERT_FALSE(dispatcher().unregistered().empty());
  register_all_commands(dispatcher());
  EXPECT_EQ(dispatcher().unregistered(), std::vector<std::string_view>{});
}

}  // namespace
}  // namespace velkarune
