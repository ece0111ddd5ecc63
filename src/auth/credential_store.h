#pragma once
// The credential store that keeps the session token while a player stays signed in: one secret for
// the service name "Velkarune" and the account name "session_token". On Linux it is the Secret
// Service (libsecret). There is no plain-text fallback: where no Secret Service answers, every
// operation fails with the library's own text.
//
// A call may wait on the desktop: a keyring that is locked or not yet created shows its own prompt
// and the call goes on once the player has answered. It never waits beyond the store's bound, nor
// once its stop token is requested (the launcher exiting); either ends it with its own kind of
// failure, the call itself being cancelled behind it.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/secret_call_failure.h"

namespace velkarune::auth {

inline constexpr std::string_view kCredentialService = "Velkarune";
inline constexpr std::string_view kCredentialAccount = "session_token";

// How long one call may wait for the Secret Service, a prompt answered by the player included.
inline constexpr std::chrono::seconds kCredentialCallBound{120};

// The store's failure is the Secret Service call's: refused, timed out or stopped, with its text.
using CredentialFailure = platform::SecretCallFailure;
template <class T>
using CredentialResult = platform::SecretCallResult<T>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Stores the secret, replacing an earlier one.
  virtual CredentialResult<void> set_secret(const std::string& secret,
                                            std::stop_token stop = {}) = 0;
  // None when no credential exists.
  virtual CredentialResult<std::optional<std::string>> get_secret(std::stop_token stop = {}) = 0;
  // Succeeds also when no credential exists.
  virtual CredentialResult<void> delete_secret(std::stop_token stop = {}) = 0;
};

// The Secret Service entry for (service, account). A call blocks its caller until the answer, the
// bound or the stop token, whichever comes first; the Secret Service's own traffic runs on a thread
// of the store's that never blocks.
std::shared_ptr<CredentialStore> make_secret_service_store(
    std::chrono::seconds bound = kCredentialCallBound,
    std::string service = std::string(kCredentialService),
    std::string account = std::string(kCredentialAccount));

}  // namespace velkarune::auth
