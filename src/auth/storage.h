#pragma once
// What staying signed in needs across restarts: "auth.json" (email, service flags and the remember
// choice; never the token) and the session token in the credential store. persist_session writes
// both after a login, restore_session validates a stored token with the service at start and
// rebuilds the session.

#include <cstdint>
#include <optional>
#include <string>

#include "auth/service.h"
#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::auth {

inline constexpr const char* kAuthStoreFile = "auth.json";

// Sets "email" (only when given), "service_flags" and "remember_me", then saves at once.
Result<void> write_auth_store(App& app, const std::optional<std::string>& email, std::uint32_t service_flags,
                              bool remember);

// Removes the stored token; succeeds when there is none.
Result<void> delete_session_token(CredentialStore& credentials);

// Stores the signed-in session: "auth.json", then the token when remember is on, else deletes any
// stored token. NotAuthenticated when nobody is signed in.
Task<Result<void>> persist_session(AuthService& auth, App& app, bool remember);

// The restored session; none when nothing is stored, the player chose not to stay signed in, or
// the service rejected or expired the token (which is then deleted); an error leaves the stored
// token as it is.
Task<Result<std::optional<Session>>> restore_session(AuthService& auth, App& app);

// The Storage texts of the credential store: making an entry or setting its secret, reading it,
// deleting it. The library's own text follows the prefix.
AppError credential_entry_error(const std::string& text);
AppError credential_read_error(const std::string& text);
AppError credential_delete_error(const std::string& text);

}  // namespace velkarune::auth
