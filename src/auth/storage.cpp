/*
 * Keeps the signed-in account across runs in two places, the kAuthStoreFile settings file and the
 * credential store. persist_session takes a copy of the session from AuthService, writes the file
 * first and then stores or deletes the token. restore_session goes the other way: it reads the
 * file, then the token, and asks the service about that token before it touches the client or
 * AuthService. The credential store is reached through run_blocking with the runtime's stop token,
 * so the coroutines are suspended, not blocked, while it answers.
 */
#include "auth/storage.h"
#include "auth/storage_internal.h"

#include "auth/responses.h"
#include "core/logging.h"
#include "core/store.h"

namespace velkarune::auth {

namespace {

constexpr std::string_view kStorageTarget = "velkarune_launcher_lib::auth::storage";
constexpr std::string_view kServiceTarget = "velkarune_launcher_lib::auth::service";

struct StoredAccount {
  std::optional<std::string> email;
  // Stays true when the file cannot be opened or "remember_me" is missing or not a boolean, so
  // only an explicit false stops a restore at that check.
  bool remember = true;
};

StoredAccount read_auth_store(App& app) {
  auto store = app.stores.open(kAuthStoreFile);
  if (!store) {
    log::warn(kStorageTarget, "Failed to open auth store: " + store.error());
    return {};
  }
  StoredAccount account;
  // A value of the wrong type counts as absent, and the other field is still read.
  if (auto email = (*store)->get("email"); email && email->is_string())
    account.email = email->get<std::string>();
  if (auto remember = (*store)->get("remember_me"); remember && remember->is_boolean()) {
    account.remember = remember->get<bool>();
  }
  return account;
}

// Deletes the stored token where a failure changes nothing for the caller.
Task<void> drop_session_token(AuthService& auth, App& app) {
  (void)co_await app.runtime.run_blocking(
      [&auth, &app] { return delete_session_token(auth.credentials(), app.runtime.stop_token()); });
}

// Adds the code for TimedOut only: the text "no reply" becomes "no reply: keyring_timeout". The
// error builders put this text last, so the code ends the whole message.
std::string credential_text(const CredentialFailure& failure) {
  if (failure.kind != CredentialFailure::Kind::TimedOut) return failure.text;
  return failure.text + ": " + std::string(kKeyringTimeoutCode);
}

// Built outside the coroutine: g++ 12 refuses braced lists of non-trivial values inside one.
Json token_info_params(const std::string& token) { return Json::array({token}); }

}  // namespace

// Outside the unnamed namespace because login builds its own error with it.
AppError credential_entry_error(const CredentialFailure& failure) {
  return AppError::storage("credential store: cannot store the session token: " +
                           credential_text(failure));
}

namespace {

// The same for reading the entry and for deleting it.
AppError credential_read_error(const CredentialFailure& failure) {
  return AppError::storage("credential store: cannot read the session token: " +
                           credential_text(failure));
}
AppError credential_delete_error(const CredentialFailure& failure) {
  return AppError::storage("credential store: cannot delete the session token: " +
                           credential_text(failure));
}

}  // namespace

Result<void> write_auth_store(App& app, const std::optional<std::string>& email,
                              std::uint32_t service_flags, bool remember) {
  auto store = app.stores.open(kAuthStoreFile);
  if (!store) return AppError::storage("open store: " + store.error());
  return (*store)->with_lock([&](StoreFile::Locked& file) -> Result<void> {
    // Without an email the key is left alone, so an address saved earlier stays in the file.
    if (email) file.set("email", *email);
    file.set("service_flags", service_flags);
    file.set("remember_me", remember);
    if (auto saved = file.save(); !saved) return AppError::storage("save store: " + saved.error());
    return {};
  });
}

Result<void> delete_session_token(CredentialStore& credentials, std::stop_token stop) {
  auto deleted = credentials.delete_secret(std::move(stop));
  if (!deleted) return credential_delete_error(deleted.error());
  return {};
}

Task<Result<std::optional<CredentialFailure>>> persist_session(AuthService& auth, App& app,
                                                               bool remember) {
  auto session = auth.session();
  if (!session) co_return AppError::not_authenticated();
  // The file goes first. With remember off, the false is saved before the delete is tried, so a
  // token that survives a failed delete is still refused by restore_session. A failed write
  // returns here with the credential store untouched.
  if (auto written = write_auth_store(app, session->email, session->service_flags, remember);
      !written) {
    co_return std::move(written).error();
  }
  if (!remember) {
    co_await drop_session_token(auth, app);
    co_return std::optional<CredentialFailure>();
  }
  // The lambda borrows session from this coroutine's frame, which outlives the call because the
  // call is awaited.
  auto stored = co_await app.runtime.run_blocking([&auth, &app, &session] {
    return auth.credentials().set_secret(session->token, app.runtime.stop_token());
  });
  if (stored) co_return std::optional<CredentialFailure>();
  // The store's own text names what is missing (no Secret Service on the bus, a refused unlock);
  // it never holds the secret.
  log::warn(kStorageTarget, "cannot store the session token: the session will not be remembered",
            {log::field("err", stored.error().text)});
  // A successful Result that carries the failure, so the caller can tell it from a failed file
  // write.
  co_return std::optional<CredentialFailure>(std::move(stored).error());
}

Task<Result<std::optional<Session>>> restore_session(AuthService& auth, App& app) {
  const StoredAccount account = read_auth_store(app);

  // A token can outlive the choice not to stay signed in (a delete that failed, a file edited by
  // hand); it must never sign that player in.
  if (!account.remember) {
    log::debug(kStorageTarget, "remember_me is off: not restoring, clearing any stored token");
    co_await drop_session_token(auth, app);
    co_return std::optional<Session>();
  }

  auto stored = co_await app.runtime.run_blocking(
      [&auth, &app] { return auth.credentials().get_secret(app.runtime.stop_token()); });
  if (!stored) co_return credential_read_error(stored.error());
  if (!*stored) co_return std::optional<Session>();
  const std::string token = std::move(**stored);

  auto info = co_await api::api_rpc_call(auth.api(), "GetTokenInfo", token_info_params(token));
  // An Api error is the service's own answer about the token, so the token is deleted. Other kinds
  // of error return below and keep it for a later start.
  if (!info && info.error().kind() == AppError::Kind::Api) {
    log::info(kServiceTarget, "stored token rejected by server, clearing");
    co_await drop_session_token(auth, app);
    co_return std::optional<Session>();
  }
  if (!info) co_return std::move(info).error();
  auto decoded = decode_token_info(*info);
  if (!decoded) co_return std::move(decoded).error();

  // A positive time_left or exactly -1 is accepted: 3600 and -1 pass, 0 and -2 count as expired.
  if (!(decoded->time_left > 0 || decoded->time_left == -1)) {
    log::info(kServiceTarget, "stored token expired");
    co_await drop_session_token(auth, app);
    co_return std::optional<Session>();
  }

  auth.api().set_api_token(token);
  // A missing email becomes "" in the session, but write_auth_store below gets the optional
  // itself, so no empty address is saved. The flags come from this reply and replace the ones in
  // the file.
  Session session{account.email.value_or(""), token, decoded->service_flags};
  auth.set_session(session);
  (void)write_auth_store(app, account.email, decoded->service_flags, account.remember);
  co_return std::optional<Session>(std::move(session));
}

}  // namespace velkarune::auth
