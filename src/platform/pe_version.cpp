/*
 * A Windows executable's version resource is located and decoded here without loading the program.
 * Image reads the headers and section table through ImageBytes, walks the resource directories and
 * returns a copy of the resource; VersionTree then reads that copy as nested blocks. load_headers
 * must succeed before version_resource is called, because it fills the resource root and sections
 * used to translate addresses. SpanBytes and FileBytes feed the same parser from memory or from a
 * descriptor. A failed step yields nullopt, except that damage among the strings only costs the
 * product name.
 */
#include "platform/pe_version.h"
#include "platform/pe_version_internal.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkarune::platform {

namespace {

// Bounds on what one probe reads, far above any real image: a version resource is at most 64 KiB
// (its length field has 16 bits), a resource directory level holds at most 2 x 65535 entries.
constexpr std::size_t kMaxVersionResource = 0x10000;
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kVersionResourceId = 1;
// Set in an entry's offset when it leads to another directory; the other 31 bits are the distance
// from the resource root. 0x80000018 is a directory at 0x18.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// Bytes are combined by hand, so neither the host's byte order nor alignment matters. The caller
// must have checked that the bytes exist.
std::uint16_t u16_at(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift: as an int, a top byte of 0x80 or more would be shifted
// into the sign bit.
std::uint32_t u32_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The fields are not in the order of the section header, so load_headers fetches each from its own
// position.
struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// The name is a numeric id, or has its high bit set when it refers to a string, so a small id
// cannot match a named entry.
struct DirectoryEntry {
  std::uint32_t name;
  std::uint32_t offset;
};

class Image {
 public:
  explicit Image(const ImageBytes& bytes) : bytes_(bytes) {}

  bool load_headers() {
    unsigned char dos[64];
    if (!bytes_.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    // Widened to 64 bits so that adding header sizes to a hostile or huge value cannot wrap.
    const std::uint64_t pe = u32_at(dos + 0x3C);
    // Four signature bytes and the 20-byte file header; the optional header follows at pe + 24.
    unsigned char nt[24];
    if (!bytes_.read(pe, nt, sizeof nt) || std::memcmp(nt, "PE\0\0", 4) != 0) return false;
    const std::uint16_t section_count = u16_at(nt + 6);
    const std::uint16_t optional_size = u16_at(nt + 20);

    std::vector<unsigned char> optional(optional_size);
    if (optional_size < 2 || !bytes_.read(pe + 24, optional.data(), optional.size())) return false;
    std::size_t count_at = 0;
    // The directory count sits 16 bytes later in PE32+, where several earlier fields are 64 bits
    // wide.
    switch (u16_at(optional.data())) {
      case 0x10b:
        count_at = 92;
        break;  // PE32
      case 0x20b:
        count_at = 108;
        break;  // PE32+
      default:
        return false;
    }
    const std::size_t directories_at = count_at + 4;
    const std::size_t resource_at = directories_at + 2 * 8;
    // Resources are the directory with index 2, so the count must be at least 3. In PE32 the entry
    // starts at 92 + 4 + 16 = 112, which needs an optional header of 120 bytes.
    if (optional.size() < resource_at + 8 || u32_at(optional.data() + count_at) <= 2) return false;
    resource_rva_ = u32_at(optional.data() + resource_at);
    if (resource_rva_ == 0) return false;

    // The section table starts where the optional header ends by its declared size, with 40 bytes
    // per section.
    std::vector<unsigned char> table(static_cast<std::size_t>(section_count) * 40);
    if (!bytes_.read(pe + 24 + optional_size, table.data(), table.size())) return false;
    for (std::size_t i = 0; i < section_count; ++i) {
      const unsigned char* s = table.data() + i * 40;
      sections_.push_back({u32_at(s + 12), u32_at(s + 8), u32_at(s + 16), u32_at(s + 20)});
    }
    return true;
  }

  // The file offset of an address of the loaded image whose next `length` bytes lie in one
  // section's file data.
  std::optional<std::uint64_t> file_offset(std::uint64_t rva, std::uint64_t length) const {
    for (const auto& s : sections_) {
      if (rva < s.virtual_address) continue;
      const std::uint64_t into = rva - s.virtual_address;
      std::uint64_t extent = s.raw_size;
      // File data may be padded beyond the section's size in memory, so the smaller size bounds
      // it; a virtual size of zero leaves the raw size in force.
      if (s.virtual_size != 0 && s.virtual_size < extent) extent = s.virtual_size;
      // Subtracting avoids the overflow that into + length could have. With address 0x1000, extent
      // 0x180 and raw offset 0x400, 16 bytes at 0x1170 just fit and map to 0x570; 17 do not.
      if (into < extent && length <= extent - into) return std::uint64_t{s.raw_offset} + into;
    }
    return std::nullopt;
  }

  bool read_rva(std::uint64_t rva, void* out, std::size_t length) const {
    auto offset = file_offset(rva, length);
    return offset && bytes_.read(*offset, out, length);
  }

  // The entries of the resource directory at `offset` from the resource root.
  std::optional<std::vector<DirectoryEntry>> directory(std::uint32_t offset) const {
    unsigned char header[16];
    const std::uint64_t at = std::uint64_t{resource_rva_} + offset;
    if (!read_rva(at, header, sizeof header)) return std::nullopt;
    // Named entries and id entries are counted separately but form one array right after the
    // 16-byte header.
    const std::size_t count = std::size_t{u16_at(header + 12)} + u16_at(header + 14);
    std::vector<unsigned char> raw(count * 8);
    if (count != 0 && !read_rva(at + 16, raw.data(), raw.size())) return std::nullopt;
    std::vector<DirectoryEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      entries.push_back({u32_at(&raw[i * 8]), u32_at(&raw[i * 8 + 4])});
    return entries;
  }

  // The subdirectory under the numeric id among the entries.
  static std::optional<std::uint32_t> subdirectory(const std::vector<DirectoryEntry>& entries,
                                                   std::uint32_t id) {
    for (const auto& e : entries) {
      if (e.name == id && (e.offset & kSubdirectoryBit)) return e.offset & ~kSubdirectoryBit;
    }
    return std::nullopt;
  }

  // Descends exactly three levels, type, name and language, so directories that point back at
  // themselves cannot make it loop.
  std::optional<std::vector<unsigned char>> version_resource() const {
    auto types = directory(0);
    if (!types) return std::nullopt;
    auto names_at = subdirectory(*types, kResourceTypeVersion);
    if (!names_at) return std::nullopt;
    auto names = directory(*names_at);
    if (!names) return std::nullopt;
    auto languages_at = subdirectory(*names, kVersionResourceId);
    if (!languages_at) return std::nullopt;
    auto languages = directory(*languages_at);
    // The first language is taken whatever its id, and it must lead to data, not to another
    // directory.
    if (!languages || languages->empty() || ((*languages)[0].offset & kSubdirectoryBit))
      return std::nullopt;

    unsigned char data_entry[16];
    if (!read_rva(std::uint64_t{resource_rva_} + (*languages)[0].offset, data_entry,
                  sizeof data_entry)) {
      return std::nullopt;
    }
    // The data entry holds an address in the image and a size. Unlike directory offsets, that
    // address is not relative to the resource root.
    std::size_t size = u32_at(data_entry + 4);
    // An oversized resource is cut, not refused: the root block's 16-bit length cannot reach past
    // the cut anyway.
    if (size > kMaxVersionResource) size = kMaxVersionResource;
    std::vector<unsigned char> data(size);
    if (size != 0 && !read_rva(u32_at(data_entry), data.data(), size)) return std::nullopt;
    return data;
  }

 private:
  // Not owned: the bytes must outlive the Image.
  const ImageBytes& bytes_;
  std::uint32_t resource_rva_ = 0;
  std::vector<Section> sections_;
};

// Expects a code point that is no surrogate; utf16_text sees to that. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One block of the version resource tree: a header, a NUL-terminated UTF-16 key, a value and
// child blocks, each part aligned to four bytes from the resource's start.
struct Block {
  std::size_t begin = 0;
  std::size_t end = 0;  // begin + wLength, clipped to the parent
  std::uint16_t value_length = 0;
  std::u16string key;
  // Rounding up can carry this past end when the key fills the block, so it must be compared with
  // end before use.
  std::size_t after_key = 0;  // aligned offset right after the key's terminator
};

class VersionTree {
 public:
  explicit VersionTree(std::span<const unsigned char> data) : data_(data) {}

  std::optional<Block> block_at(std::size_t at, std::size_t limit) const {
    if (limit > data_.size()) limit = data_.size();
    if (at > limit || limit - at < 6) return std::nullopt;
    Block b;
    b.begin = at;
    const std::size_t length = u16_at(&data_[at]);
    // A block reaching beyond its parent is refused. The minimum of 6 also guarantees that
    // each_child moves forward.
    if (length < 6 || length > limit - at) return std::nullopt;
    b.end = at + length;
    b.value_length = u16_at(&data_[at + 2]);
    std::size_t p = at + 6;
    for (;;) {
      // The difference cannot wrap: p starts no later than end and advances only when two bytes
      // remain. A key without a terminator makes the block invalid.
      if (b.end - p < 2) return std::nullopt;
      const char16_t unit = u16_at(&data_[p]);
      p += 2;
      if (unit == 0) break;
      b.key += unit;
    }
    b.after_key = align(p);
    return b;
  }

  // Calls fn(child) for each child starting at `first`, until the parent's end or a broken child.
  template <class F>
  bool each_child(const Block& parent, std::size_t first, F&& fn) const {
    // True means that fn ended the walk, which lets nested walks stop together at the first match.
    // False stands for both a normal end and a broken child.
    for (std::size_t at = align(first); at < parent.end;) {
      auto child = block_at(at, parent.end);
      if (!child) return false;
      if (fn(*child)) return true;
      at = align(child->end);
    }
    return false;
  }

  // Reads up to a NUL or the end of the range. A high surrogate is held back until the next unit
  // shows whether it has a partner.
  std::string utf16_text(std::size_t from, std::size_t to) const {
    std::string out;
    std::optional<char16_t> high;
    for (std::size_t p = from; p + 2 <= to; p += 2) {
      const char16_t unit = u16_at(&data_[p]);
      if (unit == 0) break;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // Two high surrogates in a row: the first is replaced, and the second may still find its
        // partner.
        if (high) append_utf8(out, 0xFFFD);
        high = unit;
        continue;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (high) {
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out,
                      0x10000 + ((char32_t{*high} - 0xD800) << 10) + (char32_t{unit} - 0xDC00));
          high.reset();
        } else {
          append_utf8(out, 0xFFFD);
        }
        continue;
      }
      if (high) {
        append_utf8(out, 0xFFFD);
        high.reset();
      }
      append_utf8(out, unit);
    }
    if (high) append_utf8(out, 0xFFFD);
    return out;
  }

  // Does no bounds check; the caller must have compared the offset with its block's end.
  const unsigned char* at(std::size_t offset) const { return &data_[offset]; }

 private:
  // Rounds up to a multiple of four. The root key ends at 6 + 16 * 2 = 38, so its value starts at
  // 40.
  static std::size_t align(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }
  std::span<const unsigned char> data_;
};

std::optional<ExecutableInfo> parse_version_info(std::span<const unsigned char> data) {
  VersionTree tree(data);
  auto root = tree.block_at(0, data.size());
  if (!root || root->key != u"VS_VERSION_INFO") return std::nullopt;
  // VS_FIXEDFILEINFO: signature, structure version, file version (most, least significant), ...
  constexpr std::size_t kFixedSize = 52;
  // after_key is compared with end first, so that the subtraction after it cannot wrap.
  if (root->value_length < kFixedSize || root->after_key > root->end ||
      root->end - root->after_key < kFixedSize) {
    return std::nullopt;
  }
  const unsigned char* fixed = tree.at(root->after_key);
  if (u32_at(fixed) != kFixedFileInfoSignature) return std::nullopt;
  // Each word packs two numbers: 0x00030003 and 0x00053034 give "3.3.5.12340".
  const std::uint32_t ms = u32_at(fixed + 8);
  const std::uint32_t ls = u32_at(fixed + 12);

  ExecutableInfo info;
  info.file_version = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                      std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);

  // StringFileInfo -> string tables -> strings; the first ProductName wins. A damaged string part
  // leaves the name empty: the fixed information alone is still an answer.
  tree.each_child(*root, root->after_key + root->value_length, [&](const Block& file_info) {
    // Returning false moves on to the next sibling block.
    if (file_info.key != u"StringFileInfo") return false;
    return tree.each_child(file_info, file_info.after_key, [&](const Block& table) {
      return tree.each_child(table, table.after_key, [&](const Block& entry) {
        if (entry.key != u"ProductName") return false;
        // The text is bounded by its NUL or the block's end; the entry's own value length is not
        // consulted.
        info.product_name = tree.utf16_text(entry.after_key, entry.end);
        return true;
      });
    });
  });
  return info;
}

class SpanBytes final : public ImageBytes {
 public:
  explicit SpanBytes(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  bool read(std::uint64_t offset, void* out, std::size_t length) const override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    // Skipped for zero bytes, since memcpy must not be given a null pointer even then.
    if (length != 0) std::memcpy(out, bytes_.data() + offset, length);
    return true;
  }

 private:
  std::span<const unsigned char> bytes_;
};

// Borrows the descriptor: whoever opened it closes it after the last read.
class FileBytes final : public ImageBytes {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}
  bool read(std::uint64_t offset, void* out, std::size_t length) const override {
    auto* cursor = static_cast<unsigned char*>(out);
    while (length > 0) {
      // pread may deliver less than asked, so the loop continues from where it stopped.
      const ssize_t got = ::pread(fd_, cursor, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // an error, or the file ended early (truncated meanwhile)
      cursor += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<ExecutableInfo> parse_version_resource(const ImageBytes& bytes) {
  Image image(bytes);
  if (!image.load_headers()) return std::nullopt;
  auto resource = image.version_resource();
  if (!resource) return std::nullopt;
  return parse_version_info(*resource);
}

std::optional<ExecutableInfo> parse_version_resource(std::span<const unsigned char> image) {
  return parse_version_resource(SpanBytes(image));
}

std::optional<ExecutableInfo> read_executable_version(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<ExecutableInfo> info;
  // The type is checked on the open descriptor, not the path, so the file checked is the file
  // read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) info = parse_version_resource(FileBytes(fd));
  ::close(fd);
  return info;
}

}  // namespace velkarune::platform
