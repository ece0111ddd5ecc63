#pragma once
// The Metalink 4 document (RFC 5854) that hands a whole install to the download agent: per file its
// size, whole-file SHA-256, SHA-256 per piece and one address per content server. The agent
// downloads, resumes and verifies every file against these hashes; the launcher hashes nothing.
//
// Every outside value (file names, hashes, addresses) is XML-escaped, and a path that would leave
// the install folder is refused, so a manifest can neither forge markup nor aim a download outside
// the folder the agent writes into.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "download/engine_error.h"
#include "download/manifest.h"

namespace velkarune::download {

// A document checked and measured, not yet written: it is written once, straight into the text
// that carries it (the agent's request body), so a big game's document is never held a second
// time. It refers to the manifest and file names it was prepared from, which must outlive it.
class MetalinkDocument {
 public:
  // The file names the agent writes are given apart from the manifest paths (one per entry, "/"
  // between folders; missing or unsafe ones fall back to the path): an existing file whose
  // spelling differs from the manifest in letter case is rewritten in place rather than beside
  // it, while the addresses keep the manifest's path. Errors are InvalidInput with a
  // "metalink: ..." text.
  static EngineResult<MetalinkDocument> prepare(const Manifest& manifest,
                                                const std::vector<std::string>& file_names,
                                                const std::vector<std::string>& base_urls,
                                                std::uint64_t chunk_size_bytes);

  std::size_t xml_size() const { return xml_size_; }
  std::size_t base64_size() const { return 4 * ((xml_size_ + 2) / 3); }
  // The document appended to out as text, exactly as the agent reads it, or in padded standard
  // Base64 without line breaks, the form that "aria2.addMetalink" takes.
  void append_xml(std::string& out) const;
  void append_base64(std::string& out) const;

 private:
  MetalinkDocument(const Manifest& manifest, const std::vector<std::string>& file_names,
                   std::vector<std::string> bases, std::uint64_t chunk_size_bytes);
  void write(const std::function<void(std::string_view)>& sink) const;

  const Manifest* manifest_;
  const std::vector<std::string>* file_names_;
  std::vector<std::string> bases_;  // without trailing slashes
  std::uint64_t chunk_size_bytes_;
  std::size_t xml_size_ = 0;
};

// The address of a manifest path on each content server, as the document gives them to the agent.
std::vector<std::string> file_addresses(std::string_view path,
                                        const std::vector<std::string>& base_urls);

}  // namespace velkarune::download
