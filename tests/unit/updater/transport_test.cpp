// The transport's rule for addresses.
#include "updater/transport.h"

#include <gtest/gtest.h>

namespace velkarune::updater {
namespace {

// Plain http is accepted for three spellings of this machine, whatever the letter case or port;
// everything else needs https.
TEST(UpdaterAddress, HttpsOnlyExceptPlainHttpToALoopbackHost) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c :
       {Case{"https://api.velkarune.com/launcher/latest", true},
        Case{"https://api.velkarune.com:8443/x", true},
        Case{"http://127.0.0.1:8080/launcher/latest", true}, Case{"http://[::1]:8080/a", true},
        Case{"http://localhost/a", true}, Case{"HTTP://LOCALHOST/a", true},
        Case{"http://api.velkarune.com/launcher/latest", false}, Case{"http://127.0.0.2/a", false},
        Case{"http://127.0.0.1.example.com/a", false},
        Case{"http://localhost.example.com/a", false}, Case{"ftp://127.0.0.1/a", false},
        Case{"file:///usr/bin/velkarune-launcher", false}, Case{"not an address", false},
        Case{"", false}}) {
    auto checked = check_update_address(c.url);
    EXPECT_EQ(checked.ok(), c.allowed) << c.url;
    if (!checked.ok()) {
      // The refusal must quote the address, so the message shows which setting is meant.
      EXPECT_NE(checked.error().find(c.url), std::string::npos) << checked.error();
    }
  }
}

}  // namespace
}  // namespace velkarune::updater
