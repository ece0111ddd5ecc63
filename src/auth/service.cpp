#include "auth/service.h"

#include <mutex>

#include "auth/responses.h"
#include "auth/storage.h"
#include "core/logging.h"
#include "core/store.h"

namespace velkarune::auth {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::auth::service";

// Runs one window routine on the main thread; a routine nobody wired in is an Internal error.
Task<Result<void>> run_window_routine(App& app, const std::function<Result<void>(App&)>& routine,
                                      std::string_view name) {
  if (!routine)
    co_return AppError::internal(std::string("window routine not available: ") + std::string(name));
  co_return co_await app.runtime.run_on_main([&app, &routine] { return routine(app); });
}

AppError with_key(AppError error, std::string_view (*key_for)(std::int64_t)) {
  if (error.kind() != AppError::Kind::Api) return error;
  return AppError::api(error.error_id(), std::string(key_for(error.error_id())));
}

// g++ 12 refuses braced lists of non-trivial values inside coroutine bodies ("array used as
// initializer"), so the parameter lists and log lines are built out here.
Json login_params(const LoginRequest& request) {
  return Json::array({request.email, request.password, request.auth_code, request.turnstile_token});
}

Json create_account_params(const CreateAccountRequest& request) {
  return Json::array({request.email, request.password, request.username, request.turnstile_token});
}

void log_login(const LoginRequest& request) {
  log::info(
      kTarget, "AuthentificateLauncher",
      {log::field("email", request.email), log::field("has_2fa", !request.auth_code.empty())});
}

void log_create_account(const CreateAccountRequest& request) {
  log::info(kTarget, "CreateAccountLauncher",
            {log::field("email", request.email), log::field("username", request.username)});
}

// {"email", "service_flags"}, then "not_remembered": true when set; never the token.
OrderedJson session_to_json(const Session& session) {
  OrderedJson out = OrderedJson::object();
  out["email"] = session.email;
  out["service_flags"] = session.service_flags;
  if (session.not_remembered) out["not_remembered"] = true;
  return out;
}

}  // namespace

AuthService::AuthService(std::shared_ptr<api::ApiClient> api,
                         std::shared_ptr<CredentialStore> credentials)
    : api_(std::move(api)), credentials_(std::move(credentials)) {}

std::optional<Session> AuthService::session() const {
  std::shared_lock lock(session_mutex_);
  return session_;
}

void AuthService::set_session(std::optional<Session> session) {
  std::unique_lock lock(session_mutex_);
  session_ = std::move(session);
}

void AuthService::mark_not_remembered(const std::string& token) {
  std::unique_lock lock(session_mutex_);
  if (session_ && session_->token == token) session_->not_remembered = true;
}

namespace {

// The login error keys: 1 "invalid_credentials", 2 "banned_account", 3 "need_authenticator_code",
// 4 "locked_account", any other "unknown".
std::string_view login_error_key(std::int64_t error_id) {
  switch (error_id) {
    case 1:
      return "invalid_credentials";
    case 2:
      return "banned_account";
    case 3:
      return "need_authenticator_code";
    case 4:
      return "locked_account";
    default:
      return "unknown";
  }
}

// The account-creation error keys: 1 "invalid_email" ... 7 "invalid_username", any other "unknown".
std::string_view create_account_error_key(std::int64_t error_id) {
  switch (error_id) {
    case 1:
      return "invalid_email";
    case 2:
      return "account_exists";
    case 3:
      return "invalid_password";
    case 4:
      return "insert_problem";
    case 5:
      return "too_many_accounts";
    case 6:
      return "username_taken";
    case 7:
      return "invalid_username";
    default:
      return "unknown";
  }
}

}  // namespace

Task<Result<OrderedJson>> login(AuthService& auth, App& app, const WindowRoutines& windows,
                                LoginRequest request) {
  if (request.email.empty() || request.password.empty())
    co_return AppError::invalid_input("missing_fields");
  if (request.turnstile_token.empty()) co_return AppError::invalid_input("missing_captcha");

  log_login(request);
  auto result =
      co_await api::api_rpc_call(auth.api(), "AuthentificateLauncher", login_params(request));
  if (!result) co_return with_key(std::move(result).error(), &login_error_key);

  auto response = decode_auth_response(*result);
  if (!response) co_return std::move(response).error();
  if (response->token.empty()) co_return AppError::api(1, "Empty token in response");

  auth.api().set_api_token(response->token);
  Session session{request.email, response->token, response->service_flags};
  auth.set_session(session);

  auto persisted = co_await persist_session(auth, app, request.remember);
  if (!persisted) co_return std::move(persisted).error();
  if (const std::optional<CredentialFailure>& not_stored = *persisted) {
    if (not_stored->kind != CredentialFailure::Kind::Refused) {
      // No answer from the keyring in time (or the exit came first): the sign-in fails as a whole,
      // so the back end is not left signed in behind a login page that shows an error.
      auth.set_session(std::nullopt);
      auth.api().set_api_token(auth.api().default_token());
      co_return credential_entry_error(*not_stored);
    }
    // No keyring, or one that refused: signed in all the same, for this run only.
    session.not_remembered = true;
    auth.mark_not_remembered(session.token);
  }
  if (auto opened = co_await run_window_routine(app, windows.open_main_window, "open_main_window");
      !opened) {
    co_return std::move(opened).error();
  }
  (void)co_await run_window_routine(app, windows.close_login_window, "close_login_window");

  OrderedJson answer = OrderedJson::object();
  answer["session"] = session_to_json(session);
  co_return answer;
}

Task<Result<void>> create_account(AuthService& auth, CreateAccountRequest request) {
  if (request.email.empty() || request.password.empty() || request.username.empty()) {
    co_return AppError::invalid_input("missing_fields");
  }
  if (request.turnstile_token.empty()) co_return AppError::invalid_input("missing_captcha");

  log_create_account(request);
  auto result = co_await api::api_rpc_call(auth.api(), "CreateAccountLauncher",
                                           create_account_params(request));
  if (!result) co_return with_key(std::move(result).error(), &create_account_error_key);
  co_return Result<void>();
}

Task<Result<void>> logout(AuthService& auth, App& app, const WindowRoutines& windows) {
  auth.set_session(std::nullopt);
  auth.api().set_api_token(auth.api().default_token());
  (void)co_await app.runtime.run_blocking(
      [&auth, &app] { return delete_session_token(auth.credentials(), app.runtime.stop_token()); });

  if (auto store = app.stores.open(kAuthStoreFile)) {
    (*store)->with_lock([](StoreFile::Locked& file) {
      file.remove("email");
      file.remove("service_flags");
      (void)file.save();
    });
  }

  if (auto opened =
          co_await run_window_routine(app, windows.open_login_window, "open_login_window");
      !opened) {
    co_return std::move(opened).error();
  }

  // A failed close request is ignored: the player is signed out whatever the window does.
  (void)co_await run_window_routine(app, windows.close_main_window_bypassing_close_handling,
                                    "close_main_window_bypassing_close_handling");
  co_return Result<void>();
}

OrderedJson get_session(const AuthService& auth) {
  auto session = auth.session();
  if (!session) return nullptr;
  return session_to_json(*session);
}

}  // namespace velkarune::auth
