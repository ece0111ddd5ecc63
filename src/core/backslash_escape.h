#pragma once
// Backslash escapes of a text placed inside another format: a line break, a carriage return and a
// tab as \n, \r and \t, a backslash doubled, and what else that format asks for.

#include <string>
#include <string_view>

namespace velkarune {

struct EscapeRule {
  std::string_view backslashed;     // further characters written with a backslash before them
  bool unprintable_as_hex = false;  // every other byte outside printable ASCII as \xNN, else kept
};

std::string backslash_escaped(std::string_view text, const EscapeRule& rule);

}  // namespace velkarune
