#pragma once
// The steps behind core/app_error.h, for core/app_error.cpp and its tests only;
// other modules use core/app_error.h.

#include <string>

#include "core/app_error.h"

namespace velkarune {

// The debugging form, such as Api { error_id: 3, error_msg: "need_authenticator_code" }.
std::string app_error_debug(const AppError& error);

}  // namespace velkarune
