#pragma once
// Facts about the machine for the diagnostics report and the analytics identifier, read from the
// places a Linux system keeps them: /etc/machine-id, os-release, uname, /proc/cpuinfo and
// /proc/meminfo. The parsers are separate so they are tested on fixed texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/regular_file.h"

namespace velkarune::platform {

struct ProcessorSummary {
  std::string brand;        // the first processor's model name, as listed
  std::size_t logical = 0;  // the number of logical processors listed
  bool operator==(const ProcessorSummary&) const = default;
};

struct MemorySummary {
  std::uint64_t total = 0;      // bytes
  std::uint64_t available = 0;  // bytes
  bool operator==(const MemorySummary&) const = default;
};

struct OsRelease {
  std::string name;     // "Debian GNU/Linux"; "Linux" when unknown
  std::string version;  // "12 (bookworm)"; may be empty
  bool operator==(const OsRelease&) const = default;
};

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  virtual ProcessorSummary processors() const = 0;
  virtual MemorySummary memory() const = 0;
  virtual OsRelease os_release() const = 0;
  // None when it cannot be read.
  virtual std::optional<std::string> kernel_release() const = 0;
  virtual std::string architecture() const = 0;
};

class LinuxSystemFacts final : public SystemFacts {
 public:
  ProcessorSummary processors() const override;
  MemorySummary memory() const override;
  OsRelease os_release() const override;
  std::optional<std::string> kernel_release() const override;
  std::string architecture() const override;
};

inline constexpr const char* kMachineIdFile = "/etc/machine-id";

// The machine identifier file's bytes as stored; the error is the system's text.
Result<std::string, FileReadError> read_machine_id_file(
    const std::filesystem::path& path = kMachineIdFile);

}  // namespace velkarune::platform
