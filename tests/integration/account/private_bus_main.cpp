// The entry of the Secret Service tests: the first start re-runs itself under with-keyring.sh, so
// every run (CTest's or by hand) gets a private bus and an unlocked keyring of its own.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (!std::getenv("VELKARUNE_TEST_KEYRING")) {
    ::setenv("VELKARUNE_TEST_KEYRING", "1", 1);
    std::vector<char*> args{const_cast<char*>(VELKARUNE_WITH_KEYRING)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(VELKARUNE_WITH_KEYRING, args.data());
    std::perror("with-keyring.sh");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
