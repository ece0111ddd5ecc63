#pragma once
// A ZIP archive written byte by byte, so tests can build the archives no ordinary tool makes: names
// with NUL or "..", link entries, ZIP64 records on small entries, a wrong CRC, an encrypted flag,
// an unknown method, a multi-disk end record. Entries are held in memory: for small fixtures only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

namespace velkarune::test {

struct ZipEntrySpec {
  std::string name;  // raw bytes, NUL allowed
  std::string data;
  std::uint16_t method = 0;  // 0 stored, 8 deflate; anything else is written as stored bytes
  std::optional<std::uint32_t>
      mode;  // Unix mode in the external attributes (S_IFLNK | 0777 for a link)
  std::optional<std::uint32_t> crc;  // written in place of the real CRC-32
  bool encrypted = false;            // only the flag; the bytes stay plain
  bool zip64 = false;                // sizes and offset in ZIP64 extra fields
};

struct ZipArchiveSpec {
  std::vector<ZipEntrySpec> entries;
  bool zip64_end = false;  // ZIP64 end-of-central-directory record and locator
  std::uint16_t disk = 0;  // the end record's disk number; not 0 makes a multi-disk archive
};

namespace zip_detail {

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xffffffffu));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

inline std::string raw_deflate(std::string_view data) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace zip_detail

inline std::string build_zip(const ZipArchiveSpec& spec) {
  using namespace zip_detail;
  std::string out;
  std::string central;
  constexpr std::uint16_t kDosTime = 0;
  constexpr std::uint16_t kDosDate = (46 << 9) | (1 << 5) | 1;  // 2026-01-01
  for (const auto& entry : spec.entries) {
    const std::string body = entry.method == 8 ? raw_deflate(entry.data) : entry.data;
    const std::uint32_t crc = entry.crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                         static_cast<uInt>(entry.data.size()))));
    const std::uint64_t offset = out.size();
    const std::uint16_t version = entry.zip64 ? 45 : 20;
    const std::uint16_t flags = entry.encrypted ? 1 : 0;
    const std::uint32_t small_size = entry.zip64 ? 0xffffffffu : 0;

    std::string local_extra;
    if (entry.zip64) {
      put16(local_extra, 1);
      put16(local_extra, 16);
      put64(local_extra, entry.data.size());
      put64(local_extra, body.size());
    }
    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, flags);
    put16(out, entry.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, entry.zip64 ? small_size : static_cast<std::uint32_t>(body.size()));
    put32(out, entry.zip64 ? small_size : static_cast<std::uint32_t>(entry.data.size()));
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, static_cast<std::uint32_t>(local_extra.size()));
    out += entry.name;
    out += local_extra;
    out += body;

    std::string central_extra;
    if (entry.zip64) {
      put16(central_extra, 1);
      put16(central_extra, 24);
      put64(central_extra, entry.data.size());
      put64(central_extra, body.size());
      put64(central_extra, offset);
    }
    put32(central, 0x02014b50);
    put16(central, (3u << 8) | version);  // made on Unix: the external attributes hold a mode
    put16(central, version);
    put16(central, flags);
    put16(central, entry.method);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, entry.zip64 ? small_size : static_cast<std::uint32_t>(body.size()));
    put32(central, entry.zip64 ? small_size : static_cast<std::uint32_t>(entry.data.size()));
    put16(central, static_cast<std::uint32_t>(entry.name.size()));
    put16(central, static_cast<std::uint32_t>(central_extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    const std::uint32_t mode = entry.mode.value_or(S_IFREG | 0644);
    put32(central, mode << 16);
    put32(central, entry.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(offset));
    central += entry.name;
    central += central_extra;
  }
  const std::uint64_t central_offset = out.size();
  out += central;
  const std::uint64_t count = spec.entries.size();
  if (spec.zip64_end) {
    const std::uint64_t record_offset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, spec.disk);
    put32(out, spec.disk);
    put64(out, count);
    put64(out, count);
    put64(out, central.size());
    put64(out, central_offset);
    put32(out, 0x07064b50);
    put32(out, spec.disk);
    put64(out, record_offset);
    put32(out, spec.disk + 1);
  }
  put32(out, 0x06054b50);
  put16(out, spec.disk);
  put16(out, spec.disk);
  put16(out, spec.zip64_end ? 0xffff : static_cast<std::uint32_t>(count));
  put16(out, spec.zip64_end ? 0xffff : static_cast<std::uint32_t>(count));
  put32(out, spec.zip64_end ? 0xffffffffu : static_cast<std::uint32_t>(central.size()));
  put32(out, spec.zip64_end ? 0xffffffffu : static_cast<std::uint32_t>(central_offset));
  put16(out, 0);
  return out;
}

}  // namespace velkarune::test
