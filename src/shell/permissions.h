#pragma once
// The access check of framework operations ("plugin:<area>|<operation>") against the context's
// PermissionTable. The launcher's own commands are never looked up here: the dispatcher holds them
// to the calling window's list (ipc/window_commands.h). A refused call never runs; the page's
// promise is rejected with refusal_text.

#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace velkarune::shell {

struct Caller {
  std::string_view window;
  std::string_view webview;
  bool local = true;  // the page comes from the launcher's own embedded files
};

inline constexpr std::string_view kFrameworkPrefix = "plugin:";

inline bool is_framework_operation(std::string_view name) {
  return name.starts_with(kFrameworkPrefix);
}

// Denied grants win; otherwise one allowed grant must match the caller.
bool is_permitted(const PermissionTable& table, std::string_view operation, const Caller& caller);

// "Command plugin:window|show not allowed by ACL"
std::string refusal_text(std::string_view operation);

}  // namespace velkarune::shell
