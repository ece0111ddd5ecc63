#pragma once
// The steps behind updater/minisign.h, for updater/minisign.cpp and its tests only;
// other modules use updater/minisign.h.

#include "updater/minisign.h"

namespace velkarune::updater {

// The key id as minisign prints it (upper-case hex of the little-endian number, no leading zeros).
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

// Checks the key id, the file's signature and the global signature.
Result<void, std::string> verify_minisign_file(const MinisignKey& key,
                                               const MinisignSignature& signature,
                                               const std::filesystem::path& file);

}  // namespace velkarune::updater
