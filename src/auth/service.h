#pragma once
// The account: who is signed in (AuthService's Session beside the shared ApiClient) and the bodies
// of the four account commands. Signing in sets the client's token, stores the session
// (storage.h) and swaps the login window for the main window; signing out reverses all of it.
// The session token never leaves the back end: the pages see {"email", "service_flags"}.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/velkarune.h"
#include "auth/credential_store.h"
#include "auth/window_routines.h"
#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::auth {

struct Session {
  std::string email;
  std::string token;
  std::uint32_t service_flags = 0;
  // The player asked to stay signed in and the credential store could not keep the token: this
  // session ends with the run, and the main page says so.
  bool not_remembered = false;
};

class AuthService {
 public:
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::auth::service::AuthService";

  explicit AuthService(std::shared_ptr<api::ApiClient> api,
                       std::shared_ptr<CredentialStore> credentials = make_secret_service_store());

  api::ApiClient& api() const { return *api_; }
  CredentialStore& credentials() const { return *credentials_; }

  std::optional<Session> session() const;
  void set_session(std::optional<Session> session);
  // Marks the session not_remembered, if it is still the one holding that token.
  void mark_not_remembered(const std::string& token);

 private:
  std::shared_ptr<api::ApiClient> api_;
  std::shared_ptr<CredentialStore> credentials_;
  mutable std::shared_mutex session_mutex_;
  std::optional<Session> session_;
};

struct LoginRequest {
  std::string email;
  std::string password;
  std::string auth_code;
  std::string turnstile_token;
  bool remember = false;
};

struct CreateAccountRequest {
  std::string email;
  std::string password;
  std::string username;
  std::string turnstile_token;
};

// Answers {"session": {"email", "service_flags"}}.
Task<Result<OrderedJson>> login(AuthService& auth, App& app, const WindowRoutines& windows,
                                LoginRequest request);
Task<Result<void>> create_account(AuthService& auth, CreateAccountRequest request);
Task<Result<void>> logout(AuthService& auth, App& app, const WindowRoutines& windows);
// The session's JSON, or null when nobody is signed in.
OrderedJson get_session(const AuthService& auth);

}  // namespace velkarune::auth
