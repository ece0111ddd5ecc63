#pragma once
// libcurl's process-wide set-up, shared by every module that makes transfers (the API client, the
// updater's transport, the diagnostics probe): done once, before the first handle, never undone.

#include <curl/curl.h>

namespace velkarune::api {

// The set-up's outcome; every later call answers the first one's.
CURLcode ensure_curl_global();

}  // namespace velkarune::api
