/*
 * Converts engine errors into the command's error record; both text forms are derived from that
 * record, so they cannot drift apart from it.
 */
#include "download/engine_error.h"

namespace velkarune::download {

EngineError::Kind EngineError::kind() const {
  // The stored alternative decides the kind; only a described failure carries its own.
  if (code()) return Kind::Code;
  if (const auto* described = std::get_if<Described>(&value_)) return described->kind;
  return Kind::Handed;
}

std::string EngineError::text() const { return to_app_error(*this).text(); }

AppError to_app_error(const EngineError& error) {
  if (const DownloadError* code = error.code()) return AppError::internal(code->key());
  if (const auto* handed = std::get_if<AppError>(&error.value_)) return *handed;
  // The other two alternatives have returned by now, so this get cannot throw.
  const auto& described = std::get<EngineError::Described>(error.value_);
  switch (described.kind) {
    case EngineError::Kind::InvalidInput:
      return AppError::invalid_input(described.text);
    case EngineError::Kind::Storage:
      return AppError::storage(described.text);
    // The factories never describe a failure as Code or Handed; naming them keeps the switch
    // complete.
    case EngineError::Kind::Internal:
    case EngineError::Kind::Code:
    case EngineError::Kind::Handed:
      break;
  }
  return AppError::internal(described.text);
}

std::string display_text(const EngineError& error) {
  return app_error_display(to_app_error(error));
}

}  // namespace velkarune::download
