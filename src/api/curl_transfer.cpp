/*
 * Applies one shared set of libcurl options to a caller's easy handle before its transfer, and
 * afterwards turns a failed transfer's code and error buffer into text.
 */
#include "api/curl_transfer.h"

namespace velkarune::api {

void set_transfer_rules(CURL* curl, const TransferRules& rules) {
  curl_easy_setopt(curl, CURLOPT_URL, rules.url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, rules.protocols);
  // Without redirect protocols a fresh handle stays at libcurl's default of not following
  // redirects; with them, a max_redirects of 0 still refuses the first one.
  if (rules.redirect_protocols) {
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, rules.redirect_protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, rules.max_redirects);
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl keeps this pointer, not a copy, so the buffer must outlive the transfer.
  if (rules.error_buffer) curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, rules.error_buffer);
}

std::string transfer_failure_detail(CURLcode code, const char* error_buffer) {
  return error_buffer && error_buffer[0] ? std::string(error_buffer)
                                         : std::string(curl_easy_strerror(code));
}

}  // namespace velkarune::api
