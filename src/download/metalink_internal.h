#pragma once
// The steps behind download/metalink.h, for download/metalink.cpp and its tests only;
// other modules use download/metalink.h.

#include <string>
#include <string_view>

#include "download/metalink.h"

namespace velkarune::download {

// The whole document in one text, as MetalinkDocument writes it, for the manifest's own paths;
// no partial document is ever returned.
EngineResult<std::string> build_metalink_xml(const Manifest& manifest,
                                             const std::vector<std::string>& base_urls,
                                             std::uint64_t chunk_size_bytes);

// The same in Base64.
EngineResult<std::string> build_metalink(const Manifest& manifest,
                                         const std::vector<std::string>& base_urls,
                                         std::uint64_t chunk_size_bytes);

// The URL path of a manifest path: split at "/" and "\" (empty pieces kept), each piece
// percent-encoded except ASCII letters, digits and - . _ ~ (upper-case hex), joined with "/".
std::string encode_url_path(std::string_view path);

// & < > " ' as entities ("&" first, so nothing is escaped twice); all else unchanged.
std::string xml_escape(std::string_view text);

// Padded standard Base64 (RFC 4648) without line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace velkarune::download
