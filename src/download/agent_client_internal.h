#pragma once
// The steps behind download/agent_client.h, for download/agent_client.cpp and its tests only;
// other modules use download/agent_client.h.

#include <string>

#include "download/agent_client.h"

namespace velkarune::download {

// Sends the parameters unchanged, without the token parameter. T is one of Json (any value, kept
// as it is), std::vector<std::string>, VersionResp, StatusLists.
template <class T>
Task<EngineResult<T>> aria2_rpc_call(const Aria2Client& client, std::string method, Json params);

}  // namespace velkarune::download
