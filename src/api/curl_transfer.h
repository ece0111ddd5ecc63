#pragma once
// The rules every libcurl transfer of the launcher follows (the API client, the updater's
// transport, the diagnostics probe): only the protocols the caller names, certificate checks always
// on (peer and host name), no signals (transfers run on pool threads), and an error buffer for a
// failure's detail. Each caller adds the options of its own kind of transfer.

#include <string>

#include <curl/curl.h>

namespace velkarune::api {

struct TransferRules {
  const char* url = "";
  const char* protocols = "https";
  // Redirects are followed only when this names the protocols they may use.
  const char* redirect_protocols = nullptr;
  long max_redirects = 0;
  char* error_buffer = nullptr;  // CURL_ERROR_SIZE bytes, empty before the transfer
};

void set_transfer_rules(CURL* curl, const TransferRules& rules);

// A failed transfer's detail: the error buffer's text, else libcurl's text for the code.
std::string transfer_failure_detail(CURLcode code, const char* error_buffer);

}  // namespace velkarune::api
