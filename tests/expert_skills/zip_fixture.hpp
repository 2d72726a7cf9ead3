#pragma once
// ZIP archives for tests, written byte by byte so that a test can make archives no
// archiver would: lying sizes, any external attributes, repeated names, unsafe names.
// Deflated data is produced by libzip and copied out of the archive it wrote.
#include <zip.h>

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor::expert_skills::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  // The uncompressed size the headers announce; the data's own size when unset.
  std::optional<std::uint32_t> declared_size;
  // The Unix mode written into the upper half of the external attributes (0: none).
  std::uint32_t unix_mode = 0;
};

inline std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Raw deflate data of `data`, taken from an archive that libzip writes.
inline std::string deflate_raw(const std::string& data) {
  // Large fixtures repeat the same content: compress it once.
  static std::map<std::pair<std::size_t, std::uint32_t>, std::string> cache;
  const auto key = std::make_pair(data.size(), crc32(data));
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("libzip: cannot create an archive");
  zip_source_t* content = zip_source_buffer(archive, data.data(), data.size(), 0);
  const auto index = zip_file_add(archive, "x", content, 0);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  if (zip_close(archive) != 0) throw std::runtime_error("libzip: cannot write an archive");
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  const std::uint32_t compressed = u32(18);
  const std::size_t start = 30 + u16(26) + u16(28);
  return cache[key] = bytes.substr(start, compressed);
}

inline std::string build_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  auto put16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
  };
  for (const auto& e : entries) {
    const std::string stored = e.deflate ? deflate_raw(e.data) : e.data;
    const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    const std::uint32_t crc = crc32(e.data);
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t method = e.deflate ? 8 : 0;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800);  // names in UTF-8
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += stored;

    put32(central, 0x02014b50);
    put16(central, (e.unix_mode != 0 ? 3u : 0u) << 8 | 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(stored.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.unix_mode << 16);
    put32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// A SKILL.md with the given front matter lines.
inline std::string skill_md(const std::string& name, const std::string& description = "Does things.",
                            const std::string& body = "# Body\n") {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n" + body;
}

// A well-formed package: SKILL.md at the root plus the given files.
inline std::string skill_archive(const std::string& name, std::vector<ZipEntry> files = {},
                                 const std::string& description = "Does things.") {
  std::vector<ZipEntry> entries{{"SKILL.md", skill_md(name, description), true}};
  for (auto& f : files) entries.push_back(std::move(f));
  return build_zip(entries);
}

}  // namespace velquor::expert_skills::testing
