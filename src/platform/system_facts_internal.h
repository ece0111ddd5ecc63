#pragma once
// The steps behind platform/system_facts.h, for platform/system_facts.cpp and its tests only;
// other modules use platform/system_facts.h.

#include <string_view>

#include "platform/system_facts.h"

namespace velkarune::platform {

// The parsers of the files LinuxSystemFacts reads, on their texts.
ProcessorSummary parse_cpuinfo(std::string_view text);
MemorySummary parse_meminfo(std::string_view text);
OsRelease parse_os_release(std::string_view text);

}  // namespace velkarune::platform
