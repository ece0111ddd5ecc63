/*
 * Keeps one optional secret behind the credential store interface, so what is set can be read back
 * or deleted without a keyring. Set, get and delete each have a failure slot of their own that a
 * test fills beforehand. The operation empties its slot first and, if a failure was there, returns
 * it and leaves the secret as it was, so a retry succeeds. Tests plant and inspect the secret
 * through calls that pass these slots by.
 */
#pragma once
// The secret of a remembered session held in memory in place of the desktop's keyring.

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "auth/credential_store.h"

namespace velkarune::testing {

// A credential store in memory; each operation can be made to fail once, by default as a store
// that refused.
class MemoryCredentialStore : public auth::CredentialStore {
 public:
  auth::CredentialResult<void> set_secret(const std::string& secret,
                                          std::stop_token = {}) override {
    std::lock_guard lock(mutex_);
    if (auto failure = take(fail_set_)) return Failure{*failure};
    secret_ = secret;
    return {};
  }
  auth::CredentialResult<std::optional<std::string>> get_secret(std::stop_token = {}) override {
    std::lock_guard lock(mutex_);
    if (auto failure = take(fail_get_)) return Failure{*failure};
    // With nothing stored this is still a success, holding an empty optional.
    return secret_;
  }
  auth::CredentialResult<void> delete_secret(std::stop_token = {}) override {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so a refused delete followed by a good one makes 2.
    ++deletes_;
    if (auto failure = take(fail_delete_)) return Failure{*failure};
    secret_.reset();
    return {};
  }

  std::optional<std::string> secret() const {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  void put(std::string secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
  }
  int deletes() const {
    std::lock_guard lock(mutex_);
    return deletes_;
  }
  using Kind = auth::CredentialFailure::Kind;
  void fail_next_set(std::string text, Kind kind = Kind::Refused) {
    fail_set_ = failure(kind, std::move(text));
  }
  void fail_next_get(std::string text, Kind kind = Kind::Refused) {
    fail_get_ = failure(kind, std::move(text));
  }
  void fail_next_delete(std::string text, Kind kind = Kind::Refused) {
    fail_delete_ = failure(kind, std::move(text));
  }

 private:
  static auth::CredentialFailure failure(Kind kind, std::string text) {
    return {kind, std::move(text)};
  }
  static std::optional<auth::CredentialFailure> take(std::optional<auth::CredentialFailure>& slot) {
    auto out = std::move(slot);
    // A moved-from optional still holds a value; without the reset the same failure would come
    // back on every later call.
    slot.reset();
    return out;
  }
  mutable std::mutex mutex_;
  std::optional<std::string> secret_;
  std::optional<auth::CredentialFailure> fail_set_, fail_get_, fail_delete_;
  int deletes_ = 0;
};

}  // namespace velkarune::testing
