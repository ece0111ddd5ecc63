#pragma once
// Bytes from the kernel's random source, for the secrets and nonces that must not be guessed.

#include <span>
#include <string>

#include "core/result.h"

namespace velkarune::platform {

// Fills every byte (a call cut short by a signal goes on); the system's error text when the source
// fails, so that no caller goes on with bytes it did not get.
Result<void, std::string> fill_random(std::span<unsigned char> bytes);

}  // namespace velkarune::platform
