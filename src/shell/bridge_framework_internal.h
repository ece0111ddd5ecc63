#pragma once
// The steps behind shell/bridge_framework.h, for shell/bridge_framework.cpp and its tests only;
// other modules use shell/bridge_framework.h.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/bridge_framework.h"

namespace velkarune::shell {

// The path functions, one per operation name after "plugin:path|"; the error is the refusal text.
Result<OrderedJson, std::string> path_operation(std::string_view operation, const Json& args,
                                                std::string_view identifier);

// The folder of a base-directory code of the pages (15: local application data, 18: desktop).
std::optional<std::string> base_directory(int code, std::string_view identifier);

}  // namespace velkarune::shell
