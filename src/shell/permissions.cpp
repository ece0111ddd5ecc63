/*
 * Decides whether a caller may run an operation by searching two grant maps, denied and then
 * allowed, with the same matching helpers. An operation with no matching grant in either map is
 * refused.
 */
#include "shell/permissions.h"

#include <algorithm>

namespace velkarune::shell {
namespace {

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

bool names(const std::vector<std::string>& labels, std::string_view label) {
  // A caller without a label matches nothing, even if a grant lists an empty string.
  return !label.empty() && std::find(labels.begin(), labels.end(), label) != labels.end();
}

bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  // Works both ways: a grant for non-local pages does not cover local ones either. After that, a
  // match on window or webview is enough.
  if (grant.local != caller.local) return false;
  return names(grant.windows, caller.window) || names(grant.webviews, caller.webview);
}

bool some_grant_matches(const GrantMap& grants, std::string_view operation, const Caller& caller) {
  auto it = grants.find(operation);
  return it != grants.end() &&
         std::any_of(it->second.begin(), it->second.end(),
                     [&](const CommandGrant& g) { return grant_matches(g, caller); });
}

}  // namespace

bool is_permitted(const PermissionTable& table, std::string_view operation, const Caller& caller) {
  if (some_grant_matches(table.denied, operation, caller)) return false;
  return some_grant_matches(table.allowed, operation, caller);
}

std::string refusal_text(std::string_view operation) {
  std::string text = "Command ";
  text.append(operation);
  text.append(" not allowed by ACL");
  return text;
}

}  // namespace velkarune::shell
