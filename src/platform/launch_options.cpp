/*
 * Stores launch options through a registry in two passes. write() first turns each option into a
 * registry value, sending secrets through the data protector, and only then creates the key and
 * sets the values under their names. A failed protection therefore ends the call before the
 * registry is touched. The request owns the plain secrets and wipes them when it is destroyed.
 */
#include "platform/launch_options.h"

#include <openssl/crypto.h>

namespace velkarune::platform {

namespace {

// The span only points into text, so the string must outlive its use.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class FileLaunchOptionsWriter final : public LaunchOptionsWriter {
 public:
  FileLaunchOptionsWriter(std::shared_ptr<Registry> registry,
                          std::shared_ptr<DataProtector> protector)
      : registry_(std::move(registry)), protector_(std::move(protector)) {}

  Result<void, LaunchOptionsFailure> write(const LaunchOptionsRequest& request) override {
    using Step = LaunchOptionsFailure::Step;
    // Each option adds exactly one value or ends the call, so values[i] belongs to
    // request.values[i]; the second loop relies on that to find the name.
    std::vector<RegistryValue> values;
    for (const auto& option : request.values) {
      if (option.kind == LaunchOption::Kind::Text) {
        values.push_back(registry_string(option.data));
        continue;
      }
      auto blob = protector_->protect(bytes_of(option.data), request.description, request.entropy);
      if (!blob)
        return Failure{
            LaunchOptionsFailure{.step = Step::Protect, .text = std::move(blob).error()}};
      values.push_back(registry_binary(std::move(*blob)));
    }
    auto key = registry_->create_key(request.key_path);
    if (!key)
      return Failure{LaunchOptionsFailure{.step = Step::CreateKey, .text = std::move(key).error()}};
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (auto set = (*key)->set_value(request.values[i].name, values[i]); !set) {
        return Failure{LaunchOptionsFailure{.step = Step::SetValue,
                                            .value_name = request.values[i].name,
                                            .text = std::move(set).error()}};
      }
    }
    return {};
  }

 private:
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<DataProtector> protector_;
};

}  // namespace

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
// freed.
LaunchOptionsRequest::~LaunchOptionsRequest() {
  for (auto& option : values) {
    if (option.kind == LaunchOption::Kind::Protected)
      OPENSSL_cleanse(option.data.data(), option.data.size());
  }
}

std::shared_ptr<LaunchOptionsWriter> make_file_launch_options_writer(
    std::shared_ptr<Registry> registry, std::shared_ptr<DataProtector> protector) {
  return std::make_shared<FileLaunchOptionsWriter>(std::move(registry), std::move(protector));
}

}  // namespace velkarune::platform
