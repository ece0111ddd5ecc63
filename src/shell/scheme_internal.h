#pragma once
// The steps behind shell/scheme.h, for shell/scheme.cpp and its tests only;
// other modules use shell/scheme.h.

#include <optional>
#include <string_view>

#include "shell/scheme.h"

namespace velkarune::shell {

// The same address without its fragment, so that in-page anchors are told apart from new loads.
std::string_view without_fragment(std::string_view url);

// Reads a test page: none when the path is not under "/__test__/" or leaves the folder.
std::optional<AssetResponse> serve_test_page(const TestPages& pages, std::string_view path);

}  // namespace velkarune::shell
