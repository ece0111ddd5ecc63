#pragma once
// The steps behind core/json.h, for core/json.cpp and its tests only; other modules use
// core/json.h.

#include "core/json.h"

namespace velkarune {

// Converts between the two forms; an ordered object converted to Json becomes sorted.
Json to_sorted(const OrderedJson& value);
OrderedJson to_ordered(const Json& value);

}  // namespace velkarune
