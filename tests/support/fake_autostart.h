#pragma once
// A scripted start-at-login registration for tests: records calls, fails with a given text when
// told to.

#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace velkarune::testing {

class FakeAutostart final : public platform::Autostart {
 public:
  Result<void, std::string> enable() override {
    calls.emplace_back("enable");
    if (failure) return Failure{*failure};
    enabled = true;
    return {};
  }
  Result<void, std::string> disable() override {
    calls.emplace_back("disable");
    if (failure) return Failure{*failure};
    enabled = false;
    return {};
  }
  Result<bool, std::string> is_enabled() const override { return enabled; }

  // Every call's name in order: "enable", "disable".
  std::vector<std::string> calls;
  bool enabled = false;
  // When set, enable and disable fail with this text and change nothing.
  std::optional<std::string> failure;
};

}  // namespace velkarune::testing
