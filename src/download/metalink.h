#pragma once
// The Metalink 4 document (RFC 5854) that hands a whole install to the download agent: per file its
// size, whole-file SHA-256, SHA-256 per piece and one address per content server. The agent
// downloads, resumes and verifies every file against these hashes; the launcher hashes nothing.
//
// Every outside value (file names, hashes, addresses) is XML-escaped, and a path that would leave
// the install folder is refused, so a manifest can neither forge markup nor aim a download outside
// the folder the agent writes into.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "download/manifest.h"

namespace velkarune::download {

// The document as text, exactly as the agent receives it (before Base64). Errors are InvalidInput
// with a "metalink: ..." text; no partial document is ever returned.
Result<std::string> build_metalink_xml(const Manifest& manifest, const std::vector<std::string>& base_urls,
                                       std::uint64_t chunk_size_bytes);

// The same with the file names the agent writes given apart from the manifest paths (one per
// entry, "/" between folders): an existing file whose spelling differs from the manifest in letter
// case is rewritten in place rather than beside it, while the addresses keep the manifest's path.
Result<std::string> build_metalink_xml(const Manifest& manifest, const std::vector<std::string>& file_names,
                                       const std::vector<std::string>& base_urls, std::uint64_t chunk_size_bytes);
Result<std::string> build_metalink(const Manifest& manifest, const std::vector<std::string>& file_names,
                                   const std::vector<std::string>& base_urls, std::uint64_t chunk_size_bytes);

// The document's UTF-8 bytes in padded standard Base64 without line breaks, the form that
// "aria2.addMetalink" takes.
Result<std::string> build_metalink(const Manifest& manifest, const std::vector<std::string>& base_urls,
                                   std::uint64_t chunk_size_bytes);

// & < > " ' as entities ("&" first, so nothing is escaped twice); all else unchanged.
std::string xml_escape(std::string_view text);

// The URL path of a manifest path: split at "/" and "\" (empty pieces kept), each piece
// percent-encoded except ASCII letters, digits and - . _ ~ (upper-case hex), joined with "/".
std::string encode_url_path(std::string_view path);

// Padded standard Base64 (RFC 4648) without line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace velkarune::download
