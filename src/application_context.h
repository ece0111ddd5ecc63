#pragma once
// The application's description of itself for the shell: its identity, the windows created at
// start, the content-security policy of its pages, the updater settings, the framework operations
// the pages may call and the embedded front-end files. Its service values (API host, CAPTCHA
// origin, the updater's key and address) come from the Config read at start.

#include <string>

#include "config.h"
#include "shell/app_context.h"

namespace velkarune {

// The product's name, executable name, version and identifier; the same in every context.
shell::Identity product_identity();

// The context over the given files and configuration.
shell::ApplicationContext build_app_context(shell::EmbeddedFiles files, const Config& config);
// The same over the generated embedded files and the environment's configuration (tests,
// benchmarks).
shell::ApplicationContext build_app_context();

// The policy of the pages for this configuration; with_captcha for the login page.
std::string security_policy(const Config& config, bool with_captcha);

}  // namespace velkarune
