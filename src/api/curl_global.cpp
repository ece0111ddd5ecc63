#include "api/curl_global.h"

namespace velkarune::api {

CURLcode ensure_curl_global() {
  // A function-local static: thread-safe, and before any thread makes a handle of its own.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

}  // namespace velkarune::api
