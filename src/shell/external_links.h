#pragma once
// Outside links: only http and https addresses leave the launcher, to the desktop's default
// handler.

#include <string_view>

#include "shell/shell.h"

namespace velkarune::shell {

// True for an http or https address (the scheme in any case).
bool is_web_address(std::string_view url);

// Opens an http or https address in the desktop's default handler; the text of a refusal or of
// a launch failure otherwise. VELKARUNE_TEST_OPEN_LOG names a file to which the address is
// appended instead (tests).
ShellResult open_external_url(std::string_view url);

}  // namespace velkarune::shell
