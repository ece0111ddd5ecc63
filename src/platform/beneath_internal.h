#pragma once
// The steps behind platform/beneath.h, for platform/beneath.cpp and its tests only;
// other modules use platform/beneath.h.

#include "platform/beneath.h"

namespace velkarune::platform {

// open_beneath by openat, one component at a time with O_NOFOLLOW: the form used where openat2
// is missing, tested on its own.
OpenResult open_beneath_by_walk(int root, const std::filesystem::path& relative, int flags,
                                mode_t mode);

}  // namespace velkarune::platform
