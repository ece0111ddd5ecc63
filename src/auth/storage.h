#pragma once
// What staying signed in needs across restarts: "auth.json" (email, service flags and the remember
// choice; never the token) and the session token in the credential store. persist_session writes
// both after a login, restore_session validates a stored token with the service at start and
// rebuilds the session.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/service.h"
#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::auth {

inline constexpr const char* kAuthStoreFile = "auth.json";

// Removes the stored token; succeeds when there is none.
Result<void> delete_session_token(CredentialStore& credentials, std::stop_token stop = {});

// Stores the signed-in session: "auth.json", then the token when remember is on, else deletes any
// stored token. NotAuthenticated when nobody is signed in, and the auth store's failures, are the
// errors. A token the credential store did not keep is no error here: the answer is that store's
// failure (logged at WARN), and what it means for the sign-in is the caller's choice.
Task<Result<std::optional<CredentialFailure>>> persist_session(AuthService& auth, App& app,
                                                               bool remember);

// The restored session; none when nothing is stored, the player chose not to stay signed in, or
// the service rejected or expired the token (which is then deleted); an error leaves the stored
// token as it is.
Task<Result<std::optional<Session>>> restore_session(AuthService& auth, App& app);

// The code that ends the text of a credential-store call that got no answer within its bound: the
// login page shows its own text for it.
inline constexpr std::string_view kKeyringTimeoutCode = "keyring_timeout";

// The Storage text of the credential store's failure to make an entry or set its secret. The
// store's own text follows the prefix, then, for a call that got no answer in time, ": " and
// kKeyringTimeoutCode.
AppError credential_entry_error(const CredentialFailure& failure);

}  // namespace velkarune::auth
