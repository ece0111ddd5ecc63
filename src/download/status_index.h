#pragma once
// The status records of one poll, looked up by GID, and the agent's way of writing numbers.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "download/agent_client.h"

namespace velkarune::download {

// An unsigned decimal number of a status record ("+" once allowed); anything else counts as 0.
std::uint64_t read_agent_number(std::string_view text);

// The status records of one poll by GID; a later record of the same GID wins.
class StatusIndex {
 public:
  explicit StatusIndex(const StatusLists& lists);
  const TellStatusResp* find(std::string_view gid) const;

 private:
  std::vector<std::pair<std::string_view, const TellStatusResp*>> sorted_;
};

}  // namespace velkarune::download
