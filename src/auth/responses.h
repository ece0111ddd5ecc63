#pragma once
// The result records of the two account methods the launcher reads. A missing member reads as its
// default; a member of the wrong type or range makes the record unreadable (Internal "json: {}").

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace velkarune::auth {

// "AuthentificateLauncher": "Token" (empty when absent), "ServiceFlags" (0 when absent).
struct AuthResponse {
  std::string token;
  std::uint32_t service_flags = 0;
};

// "GetTokenInfo": "ServiceFlags" (0 when absent), "TimeLeft" (0 when absent; -1 never expires).
struct TokenInfoResponse {
  std::uint32_t service_flags = 0;
  std::int64_t time_left = 0;
};

Result<AuthResponse> decode_auth_response(const Json& result);
Result<TokenInfoResponse> decode_token_info(const Json& result);

}  // namespace velkarune::auth
