// The entry of the tests that need a session bus of their own: the first start re-runs itself under
// the wrapper the build names (VELKARUNE_BUS_WRAPPER: with-keyring.sh for the real Secret Service,
// with-bare-bus.sh for none or a stand-in), so every run (CTest's or by hand) gets a private bus.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (!std::getenv("VELKARUNE_TEST_BUS")) {
    ::setenv("VELKARUNE_TEST_BUS", "1", 1);
    std::vector<char*> args{const_cast<char*>(VELKARUNE_BUS_WRAPPER)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(VELKARUNE_BUS_WRAPPER, args.data());
    std::perror(VELKARUNE_BUS_WRAPPER);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
