#pragma once
// The steps behind boot.h, for boot.cpp and its tests only; other modules use boot.h.

#include "boot.h"
#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::boot {

Task<Result<void>> splash_done(App& app);

}  // namespace velkarune::boot
