#pragma once
// The error of the download engine's own routines. A failure the pages are told by code carries its
// DownloadError; the engine's other failures carry a kind and a text; a failure of another module
// (the install records) passes through as that module gave it. The command's error record is built
// from it in one place, to_app_error, where a download command answers.

#include <cstdint>
#include <string>
#include <variant>

#include "core/app_error.h"
#include "core/result.h"
#include "download/download_error.h"

namespace velkarune::download {

class EngineError {
 public:
  enum class Kind : std::uint8_t {
    Code,          // one of the download error codes: code()
    Internal,      // the engine or the agent failed
    InvalidInput,  // the request cannot be done as asked
    Storage,       // the pending-downloads store
    Handed,        // another module's failure, unchanged
  };

  static EngineError of(DownloadError error) { return EngineError(std::move(error)); }
  static EngineError internal(std::string text) {
    return EngineError(Described{Kind::Internal, std::move(text)});
  }
  static EngineError invalid_input(std::string text) {
    return EngineError(Described{Kind::InvalidInput, std::move(text)});
  }
  static EngineError storage(std::string text) {
    return EngineError(Described{Kind::Storage, std::move(text)});
  }
  static EngineError handed(AppError error) { return EngineError(std::move(error)); }

  Kind kind() const;
  // The download error of Kind::Code; null for every other kind.
  const DownloadError* code() const { return std::get_if<DownloadError>(&value_); }
  // The text of the command's error record: the key of a code, else the failure's own text.
  std::string text() const;

  bool operator==(const EngineError&) const = default;

 private:
  struct Described {
    Kind kind;
    std::string text;
    bool operator==(const Described&) const = default;
  };
  using Value = std::variant<DownloadError, Described, AppError>;
  explicit EngineError(Value value) : value_(std::move(value)) {}

  Value value_;
  friend AppError to_app_error(const EngineError& error);
};

// The command's error record: a code as "internal" with its key as the message, which the pages
// read
// ("internal: download.error.port_in_use|port=16800"); the other kinds as their AppError namesakes.
AppError to_app_error(const EngineError& error);

// The display text, the same as that of the command's error record ("internal: ...").
std::string display_text(const EngineError& error);

// The return type of the engine's fallible routines.
template <class T>
using EngineResult = Result<T, EngineError>;

}  // namespace velkarune::download
