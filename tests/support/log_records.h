#pragma once
// Counting what a log::Capture caught.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/logging.h"

namespace velkarune::testing {

// The records whose message is exactly this text.
inline std::size_t count_messages(const log::Capture& capture, std::string_view message) {
  auto records = capture.records();
  return static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(), [&](const log::Record& r) { return r.message == message; }));
}

// The same, of one level only.
inline std::size_t count_messages(const log::Capture& capture, log::Level level,
                                  std::string_view message) {
  auto records = capture.records();
  return static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(),
      [&](const log::Record& r) { return r.level == level && r.message == message; }));
}

}  // namespace velkarune::testing
