/*
 * Turns one PeImageSpec into bytes in memory, from the inside out: nested version blocks become
 * the resource data, that data is placed behind a directory tree, and the headers are then written
 * around the finished section. Nothing is shared between calls; each helper appends to or patches
 * the vector it is handed. Offsets inside the tree and headers are fixed numbers, so the order and
 * size of the appended fields matter.
 */
#pragma once
// Builds small Windows PE images with a version resource, for the tests of the version reader and
// of install probing, and for the fuzzer's seeds. The layout is the one linkers produce: DOS
// header, NT headers, one ".rsrc" section whose resource tree is type 16 -> id 1 -> one language.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkarune::testing {

struct PeImageSpec {
  // Written most significant part first, and used for both the file version and the product
  // version.
  std::array<std::uint16_t, 4> file_version{3, 3, 5, 12340};
  // The strings of the one string table, in order; ProductName is omitted when absent.
  std::vector<std::pair<std::u16string, std::u16string>> strings{
      {u"ProductName", u"World of Warcraft"}};
  bool pe32_plus = false;
  // When false, the image still has its .rsrc section, but the versions, strings, signature and
  // language are not used.
  bool with_version_resource = true;
  std::uint32_t fixed_signature = 0xFEEF04BDu;
  // Goes into the third level of the resource tree and the Translation value; the string table's
  // key stays 040904B0.
  std::uint16_t language = 0x0409;
};

namespace pe_detail {

inline void put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  // Lowest byte first: 0x00030003 becomes 03 00 03 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Overwrites four bytes already present and never grows the vector, so at + 4 must not exceed its
// size.
inline void set32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void set16(std::vector<unsigned char>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<unsigned char>(v);
  out[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void pad4(std::vector<unsigned char>& out) {
  while (out.size() % 4) out.push_back(0);
}
inline void put_utf16z(std::vector<unsigned char>& out, const std::u16string& text) {
  for (char16_t c : text) put16(out, c);
  put16(out, 0);
}

// One version block: header, key, value, children (each child already padded).
inline std::vector<unsigned char> block(const std::u16string& key,
                                        const std::vector<unsigned char>& value,
                                        std::uint16_t value_length, std::uint16_t type,
                                        const std::vector<std::vector<unsigned char>>& children) {
  // Padding is counted from the block's own start, which stays right in the parent because each
  // child is placed at a multiple of 4. For ProductName, 6 header bytes and 24 key bytes make 30,
  // padded to 32; the 36 value bytes bring the length to 68.
  std::vector<unsigned char> out;
  put16(out, 0);
  put16(out, value_length);
  put16(out, type);
  put_utf16z(out, key);
  pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    pad4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The length is known only now. It is taken before the final padding, so it covers the padding
  // between children but not the block's own tail, and it must fit in 16 bits.
  set16(out, 0, static_cast<std::uint16_t>(out.size()));
  pad4(out);
  return out;
}

}  // namespace pe_detail

// The VS_VERSION_INFO resource bytes alone.
inline std::vector<unsigned char> build_version_info(const PeImageSpec& spec) {
  using namespace pe_detail;
  std::vector<unsigned char> fixed;
  put32(fixed, spec.fixed_signature);
  put32(fixed, 0x00010000);
  // Two parts share a word, the first in the high half: 5 and 12340 give 0x00053034.
  put32(fixed, (std::uint32_t{spec.file_version[0]} << 16) | spec.file_version[1]);
  put32(fixed, (std::uint32_t{spec.file_version[2]} << 16) | spec.file_version[3]);
  put32(fixed, (std::uint32_t{spec.file_version[0]} << 16) | spec.file_version[1]);
  put32(fixed, (std::uint32_t{spec.file_version[2]} << 16) | spec.file_version[3]);
  // Seven zero words complete the 13 words, the 52 bytes declared as the value length below.
  for (int i = 0; i < 7; ++i) put32(fixed, 0);

  std::vector<std::vector<unsigned char>> strings;
  for (const auto& [key, value] : spec.strings) {
    std::vector<unsigned char> text;
    put_utf16z(text, value);
    // Text values are counted in UTF-16 units with the terminator, not in bytes: "World of
    // Warcraft" gives 18, though it takes 36 bytes.
    strings.push_back(block(key, text, static_cast<std::uint16_t>(value.size() + 1), 1, {}));
  }
  auto table = block(u"040904B0", {}, 0, 1, strings);
  auto string_info = block(u"StringFileInfo", {}, 0, 1, {table});
  std::vector<unsigned char> translation;
  put16(translation, spec.language);
  put16(translation, 0x04B0);
  auto var = block(u"Translation", translation, 4, 0, {});
  auto var_info = block(u"VarFileInfo", {}, 0, 1, {var});
  return block(u"VS_VERSION_INFO", fixed, 52, 0, {string_info, var_info});
}

// A whole image.
inline std::vector<unsigned char> build_pe_image(const PeImageSpec& spec = {}) {
  using namespace pe_detail;
  constexpr std::uint32_t kSectionRva = 0x1000;
  constexpr std::uint32_t kSectionFileOffset = 0x200;

  // The resource section: three directory levels, a data entry, then the data.
  std::vector<unsigned char> rsrc;
  // Appends one directory with a single entry, 24 (0x18) bytes in all, so successive calls start
  // at 0, 0x18 and 0x30. The high bit of target marks another directory; without it, target is the
  // offset of a data entry.
  auto directory = [&](std::uint32_t id, std::uint32_t target) {
    for (int i = 0; i < 3; ++i) put32(rsrc, 0);  // characteristics, time stamp, versions
    put16(rsrc, 0);                              // named entries
    put16(rsrc, 1);                              // id entries
    put32(rsrc, id);
    put32(rsrc, target);
  };
  if (spec.with_version_resource) {
    directory(16, 0x80000000u | 0x18);
    directory(1, 0x80000000u | 0x30);
    directory(spec.language, 0x48);
    auto info = build_version_info(spec);
    // The data entry fills 0x48 to 0x57, so the data starts at 0x58. Unlike the tree's offsets,
    // this address is relative to the image: 0x1058, found in the file at 0x258.
    put32(rsrc, kSectionRva + 0x58);
    put32(rsrc, static_cast<std::uint32_t>(info.size()));
    put32(rsrc, 0);
    put32(rsrc, 0);
    rsrc.insert(rsrc.end(), info.begin(), info.end());
  } else {
    directory(3, 0x80000000u | 0x18);  // an icon type only
    // Two directories end at 0x30, so this target falls in the zero padding added below and reads
    // as an empty data entry.
    directory(1, 0x30);
  }
  while (rsrc.size() % 0x200) rsrc.push_back(0);

  std::vector<unsigned char> out(0x40, 0);
  out[0] = 'M';
  out[1] = 'Z';
  set32(out, 0x3C, 0x40);
  out.insert(out.end(), {'P', 'E', 0, 0});
  // Fixed fields up to the directory count, the count itself and 16 directories of 8 bytes: 92 + 4
  // + 128 = 0xE0, or 108 + 4 + 128 = 0xF0 for PE32+.
  const std::uint16_t optional_size = spec.pe32_plus ? 0xF0 : 0xE0;
  put16(out, spec.pe32_plus ? 0x8664 : 0x014C);  // machine
  put16(out, 1);                                 // sections
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put16(out, optional_size);
  put16(out, 0x0102);
  const std::size_t optional_at = out.size();
  out.resize(optional_at + optional_size, 0);
  set16(out, optional_at, spec.pe32_plus ? 0x20B : 0x10B);
  const std::size_t count_at = optional_at + (spec.pe32_plus ? 108 : 92);
  set32(out, count_at, 16);
  // Directory index 2 is the resource table, hence the skip of two 8-byte entries after the count.
  set32(out, count_at + 4 + 2 * 8, kSectionRva);
  set32(out, count_at + 4 + 2 * 8 + 4, static_cast<std::uint32_t>(rsrc.size()));
  // The section header.
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  out.insert(out.end(), name, name + 8);
  put32(out, static_cast<std::uint32_t>(rsrc.size()));
  put32(out, kSectionRva);
  put32(out, static_cast<std::uint32_t>(rsrc.size()));
  put32(out, kSectionFileOffset);
  for (int i = 0; i < 4; ++i) put32(out, 0);
  // The headers end at 0x160, or 0x170 for PE32+, so this only adds zeros up to the section's
  // declared file offset.
  out.resize(kSectionFileOffset, 0);
  out.insert(out.end(), rsrc.begin(), rsrc.end());
  return out;
}

inline void write_pe_image(const std::filesystem::path& path, const PeImageSpec& spec = {}) {
  std::filesystem::create_directories(path.parent_path());
  auto bytes = build_pe_image(spec);
  // The temporary stream closes at the end of this statement, so the file can be opened by a
  // reader once the function returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velkarune::testing
