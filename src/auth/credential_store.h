#pragma once
// The credential store that keeps the session token while a player stays signed in: one secret for
// the service name "Velkarune" and the account name "session_token". On Linux it is the Secret
// Service (libsecret). There is no plain-text fallback: where no Secret Service answers, every
// operation fails with the library's own text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkarune::auth {

inline constexpr std::string_view kCredentialService = "Velkarune";
inline constexpr std::string_view kCredentialAccount = "session_token";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Stores the secret, replacing an earlier one.
  virtual Result<void, std::string> set_secret(const std::string& secret) = 0;
  // None when no credential exists.
  virtual Result<std::optional<std::string>, std::string> get_secret() = 0;
  // Succeeds also when no credential exists.
  virtual Result<void, std::string> delete_secret() = 0;
};

// The Secret Service entry for (service, account). Calls block for a D-Bus round trip.
std::shared_ptr<CredentialStore> make_secret_service_store(std::string service = std::string(kCredentialService),
                                                           std::string account = std::string(kCredentialAccount));

}  // namespace velkarune::auth
