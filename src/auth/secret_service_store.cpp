/*
 * Implements the credential store on the platform's Secret Service calls: each operation passes
 * the same item, the same time bound and the caller's stop token, and returns the call's result as
 * it is.
 */
#include <fmt/format.h>

#include "auth/credential_store.h"
#include "platform/secret_service_calls.h"

namespace velkarune::auth {

namespace {

const SecretSchema* credential_schema() {
  // Built once, on first use, and kept until the process ends, because the returned pointer is
  // handed to the item of each store and must stay valid as long as they do.
  static const SecretSchema schema = platform::string_attribute_schema(
      "com.velkarune.launcher.Credential", {"service", "account"});
  return &schema;
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Service and account are copied into the item, not moved, since label_ needs both afterwards;
  // the default names give the label "session_token.Velkarune".
  SecretServiceStore(std::chrono::seconds bound, std::string service, std::string account)
      : bound_(bound),
        item_{credential_schema(), {{"service", service}, {"account", account}}},
        label_(account + "." + service) {}

  CredentialResult<void> set_secret(const std::string& secret, std::stop_token stop = {}) override {
    // The label is passed only when storing; lookup and removal go by item_ alone, so the
    // attributes, not the label, decide which entry is found.
    return platform::store_secret(item_, label_, secret, bound_, std::move(stop));
  }

  CredentialResult<std::optional<std::string>> get_secret(std::stop_token stop = {}) override {
    return platform::lookup_secret(item_, bound_, std::move(stop));
  }

  CredentialResult<void> delete_secret(std::stop_token stop = {}) override {
    return platform::clear_secret(item_, bound_, std::move(stop));
  }

 private:
  std::chrono::seconds bound_;
  platform::SecretItem item_;
  std::string label_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::chrono::seconds bound,
                                                           std::string service,
                                                           std::string account) {
  return std::make_shared<SecretServiceStore>(bound, std::move(service), std::move(account));
}

}  // namespace velkarune::auth
