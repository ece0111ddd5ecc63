#pragma once
// Bounded calls to the Secret Service (libsecret) for one item, named by its schema and attributes.
// A call blocks its caller until the answer, the bound or the stop token, whichever comes first;
// the Secret Service's own traffic runs on a thread of its own that never blocks, so a service that
// never replies (or a keyring prompt nobody answers) holds only its own call, which is cancelled
// once its caller gave up.

#include <libsecret/secret.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_call_failure.h"

namespace velkarune::platform {

// The item's attributes, as (name, value) pairs of the schema's string attributes.
using SecretAttributes = std::vector<std::pair<std::string, std::string>>;

// A schema of the launcher's own whose attributes are all strings, in the given order.
SecretSchema string_attribute_schema(const char* name,
                                     std::initializer_list<const char*> attributes);

struct SecretItem {
  const SecretSchema* schema = nullptr;
  SecretAttributes attributes;
};

// Stores the secret (text) under the label in the default collection, replacing an earlier one.
SecretCallResult<void> store_secret(const SecretItem& item, const std::string& label,
                                    const std::string& secret, std::chrono::seconds bound,
                                    std::stop_token stop = {});
// The secret's text; none when no item matches.
SecretCallResult<std::optional<std::string>> lookup_secret(const SecretItem& item,
                                                           std::chrono::seconds bound,
                                                           std::stop_token stop = {});
// Succeeds also when no item matches.
SecretCallResult<void> clear_secret(const SecretItem& item, std::chrono::seconds bound,
                                    std::stop_token stop = {});

}  // namespace velkarune::platform
