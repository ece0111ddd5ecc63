/*
 * Looks up page policies and start windows in the context; the results point into it and must not
 * outlive it.
 */
#include "shell/app_context.h"

namespace velkarune::shell {

const std::string& ApplicationContext::policy_of(std::string_view page) const {
  // The stored login path has no leading slash.
  if (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return page == kLoginPage ? login_security_policy : security_policy;
}

const WindowDefinition* ApplicationContext::window(std::string_view label) const {
  for (const WindowDefinition& definition : windows) {
    if (definition.label == label) return &definition;
  }
  return nullptr;
}

}  // namespace velkarune::shell
