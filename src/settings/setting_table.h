#pragma once
// Every launcher setting, declared once: the key of the store file "settings.json", the name the
// pages' settings store gives it, the kind of value, the value a missing key reads as, and the
// commands that read and write it. The commands' bodies, the harness's printed table
// (`launcher-harness --print-settings`) and through it the pages' own table are held to these rows.

#include <span>
#include <string_view>

#include "settings/service.h"

namespace velkarune::settings {

enum class SettingKind {
  Boolean,       // true or false; anything else stored reads as false
  Choice,        // one of a fixed set of texts
  WholeNumber,   // a non-negative integer
  OptionalText,  // a text, or null when unset
};

struct SettingSpec {
  std::string_view key;    // the store key
  std::string_view field;  // the pages' name for it
  SettingKind kind;
  // The value a missing or unreadable key answers, as JSON text.
  std::string_view default_json;
  std::string_view getter;
  std::string_view setter;
  // The setter's argument key.
  std::string_view argument = "value";
  // A plain switch: its getter and setter are the generic boolean bodies, registered from this row.
  bool plain_switch = false;
};

std::span<const SettingSpec> setting_table();

}  // namespace velkarune::settings
