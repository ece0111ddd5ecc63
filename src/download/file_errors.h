#pragma once
// The error of a file the agent reports in status "error". Its errorCode is the agent's own
// exit-status numbering (2 time-out, 3 not found, 9 not enough disk space, 10 piece length differs
// from the control file, 19 name resolution failed, ...), not the numbering of its RPC error
// objects (error_keys.h), so it has a column of its own in that table. Where the number is vague (1
// unknown, 22 unexpected HTTP answer) the words of the message decide; where it names a file
// operation (15 to 18) the words may still say that the disk is full or the write was refused.
//
// A status that ends a file whose addresses all failed says only "No URI available."; the cause
// that the agent printed for its last try (try_causes.h) then takes its place, message included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/agent_client.h"
#include "download/download_error.h"
#include "download/try_causes.h"

namespace velkarune::download {

// printed: the cause the agent printed for the file's last failed try, when there was one.
DownloadError file_error(const TellStatusResp& record, const std::optional<TryCause>& printed);

}  // namespace velkarune::download
