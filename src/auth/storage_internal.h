#pragma once
// The steps behind auth/storage.h, for auth/storage.cpp and its tests only;
// other modules use auth/storage.h.

#include <cstdint>
#include <optional>
#include <string>

#include "auth/storage.h"
#include "core/app.h"
#include "core/result.h"

namespace velkarune::auth {

// Sets "email" (only when given), "service_flags" and "remember_me", then saves at once.
Result<void> write_auth_store(App& app, const std::optional<std::string>& email,
                              std::uint32_t service_flags, bool remember);

}  // namespace velkarune::auth
