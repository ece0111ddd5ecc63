/*
 * Names each kind of setting as text, with an empty text for a value outside the enumerators,
 * which a cast could produce.
 */
#include "settings/setting_table.h"
#include "settings/setting_table_internal.h"

namespace velkarune::settings {

std::string_view kind_name(SettingKind kind) {
  switch (kind) {
    case SettingKind::Boolean:
      return "boolean";
    case SettingKind::Choice:
      return "choice";
    case SettingKind::WholeNumber:
      return "whole_number";
    case SettingKind::OptionalPath:
      return "optional_path";
  }
  return "";
}

}  // namespace velkarune::settings
