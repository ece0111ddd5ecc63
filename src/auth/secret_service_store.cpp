#include <libsecret/secret.h>

#include "auth/credential_store.h"

namespace velkarune::auth {

namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.velkarune.launcher.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service failure";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)), label_(account_ + "." + service_) {}

  Result<void, std::string> set_secret(const std::string& secret) override {
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(), nullptr, &error,
        "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (!stored || error) return Failure{take_message(error)};
    return {};
  }

  Result<std::optional<std::string>, std::string> get_secret() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service", service_.c_str(),
                                                "account", account_.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return Failure{take_message(error)};
    }
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> out(secret);
    secret_password_free(secret);  // wipes the library's copy
    return out;
  }

  Result<void, std::string> delete_secret() override {
    GError* error = nullptr;
    // False without an error means there was nothing to delete.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", service_.c_str(), "account",
                               account_.c_str(), nullptr);
    if (error) return Failure{take_message(error)};
    return {};
  }

 private:
  std::string service_;
  std::string account_;
  std::string label_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::string service, std::string account) {
  return std::make_shared<SecretServiceStore>(std::move(service), std::move(account));
}

}  // namespace velkarune::auth
