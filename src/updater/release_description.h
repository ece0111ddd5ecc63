#pragma once
// The release description (JSON at the endpoint; HTTP 204 means nothing is published):
//   {"version": "2.0.2", "notes": "- Faster start", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// "notes" and "pub_date" (RFC 3339) may be absent. "signature" is the base64 of the whole text of
// the minisign signature file (its four lines), the same encoding as the configured public key.
// Other members are kept and handed to the page untouched (rawJson).

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace velkarune::updater {

// "linux-" and the processor name of this build ("linux-x86_64").
std::string update_platform();

struct ReleaseDescription {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of this platform's artefact
  std::string signature;  // base64 of the signature file
  OrderedJson raw;        // the whole description
};

// Reads the description for the platform; the error says what is wrong with it.
Result<ReleaseDescription, std::string> parse_release_description(std::string_view body,
                                                                  std::string_view platform);

}  // namespace velkarune::updater
