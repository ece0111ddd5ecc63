#pragma once
// How a call to the Secret Service ended without an answer. Kept apart from the calls themselves so
// that the stores built on them can name it without the library's headers.

#include <string>

#include "core/result.h"

namespace velkarune::platform {

struct SecretCallFailure {
  enum class Kind {
    Refused,   // the service answered with an error, or none can be reached
    TimedOut,  // no answer within the bound
    Stopped,   // the caller's stop token was requested first
  };
  Kind kind = Kind::Refused;
  std::string text;  // the service's own text, or what ended the wait

  bool operator==(const SecretCallFailure&) const = default;
};

template <class T>
using SecretCallResult = Result<T, SecretCallFailure>;

}  // namespace velkarune::platform
