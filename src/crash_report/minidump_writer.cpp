/*
 * Serialises a process snapshot into a minidump and stores it in a new file. build_minidump
 * reserves the header and stream directory at the front, appends each block of data before the
 * table that points to it, and fills in the directory and header last, once all positions are
 * known. Positions are offsets from the start of the buffer, so they stay valid while it grows and
 * moves. write_dump_file takes the finished bytes separately.
 */
#include "crash_report/minidump_writer.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "utils/result.hpp"
#include "crash_report/rendezvous.hpp"

namespace velquor::crash_report {
namespace {

// A growing file image with little-endian writes and relative addresses (RVAs).
class Image {
 public:
  // Positions in the format are 32 bits wide, so the image has to stay below 4 GiB.
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  // Pads with zeros up to the next multiple: a size of 13 aligned to 8 becomes 16. Call it before
  // reserve or append, whose returned position is then aligned.
  void align(std::size_t to) {
    while (bytes_.size() % to) bytes_.push_back(0);
  }
  // The new bytes are zero, and the record writers below rely on it: a field they do not put reads
  // as zero.
  std::uint32_t reserve(std::size_t n) {
    const auto at = size();
    bytes_.resize(bytes_.size() + n, 0);
    return at;
  }
  std::uint32_t append(const void* data, std::size_t n) {
    const auto at = reserve(n);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(bytes_.data() + at, data, n);
    return at;
  }
  // Overwrites bytes that are already reserved; at plus the size of T must lie within the image. T
  // decides how many bytes are written, so callers spell it out instead of leaving it to the
  // argument's type.
  template <typename T>
  void put(std::uint32_t at, T value) {
    std::memcpy(bytes_.data() + at, &value, sizeof value);
  }
  // A length-prefixed UTF-16LE text with a terminating zero; the text is taken as UTF-8.
  std::uint32_t append_string(std::string_view text) {
    std::u16string wide;
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      std::uint32_t cp = c;
      std::size_t len = 1;
      if (c >= 0xf0)
        len = 4, cp = c & 0x07;
      else if (c >= 0xe0)
        len = 3, cp = c & 0x0f;
      else if (c >= 0xc0)
        len = 2, cp = c & 0x1f;
      // A sequence cut off by the end of the text becomes U+FFFD, one for each leftover byte taken
      // as a lead byte, instead of reading past the end.
      if (i + len > text.size()) len = 1, cp = 0xfffd;
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
      i += len;
      // Code points beyond 16 bits need a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
      // gives 0xD83D and 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        wide.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
        wide.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
      } else {
        wide.push_back(static_cast<char16_t>(cp));
      }
    }
    align(4);
    const std::uint32_t at = reserve(4 + 2 * (wide.size() + 1));
    // The prefix counts bytes without the terminator: "ab" reserves 4 + 6 bytes and stores 4. The
    // terminator is the zero fill from reserve.
    put<std::uint32_t>(at, static_cast<std::uint32_t>(2 * wide.size()));
    std::memcpy(bytes_.data() + at + 4, wide.data(), 2 * wide.size());
    return at;
  }
  // Leaves the image empty-handed, so this is the last call on it.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Filled by position throughout, size first and then rva, so the order of the two fields matters.
struct Location {
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

struct Directory {
  std::uint32_t type;
  Location where;
};

// Written little-endian, so the bytes in the file are 4d 44 4d 50.
constexpr std::uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr std::uint32_t kVersion = 0xa793;
constexpr std::uint32_t kElfBuildIdSignature = 0x4c457042;  // "BpEL"
constexpr std::uint16_t kAmd64Architecture = 9;
constexpr std::uint32_t kLinuxPlatform = 0x8201;

std::uint32_t write_context(Image& image, const ThreadRegisters& regs) {
  const auto context = amd64_context(regs);
  // The processor context holds 16-byte register values, hence the stricter alignment than for the
  // other records.
  image.align(16);
  return image.append(context.data(), context.size());
}

// Copies the bytes as they are, with neither length prefix nor terminator; the length is kept only
// in the directory entry. Empty text still gets a valid position with size 0.
Location write_text_stream(Image& image, const std::string& text) {
  image.align(4);
  return {static_cast<std::uint32_t>(text.size()), image.append(text.data(), text.size())};
}

}  // namespace

SystemFacts this_system() {
  SystemFacts facts;
  utsname u{};
  if (::uname(&u) == 0) {
    facts.os_description = fmt::format("{} {} {} {}", u.sysname, u.release, u.version, u.machine);
    // A release such as "6.8.0-45-generic" gives 6, 8 and 0; parsing stops at the dash. A number
    // that is missing leaves its field as it was.
    std::sscanf(u.release, "%u.%u.%u", &facts.major, &facts.minor, &facts.build);
  }
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which becomes 1. Clamping
  // precedes the cast because 256 would otherwise turn into 0 in one byte.
  facts.processors = static_cast<std::uint8_t>(std::clamp(n, 1u, 255u));
  facts.time = static_cast<std::uint32_t>(std::time(nullptr));
  return facts;
}

std::vector<std::uint8_t> build_minidump(const ProcessSnapshot& snap, const SystemFacts& system) {
  Image image;
  // Must equal the number of streams pushed below. The directory takes 12 * 10 = 120 bytes after
  // the 32-byte header, so data starts at 152; an eleventh stream without a larger value would
  // overwrite that data.
  constexpr std::uint32_t kStreams = 10;
  const auto header = image.reserve(32);
  const auto directory_at = image.reserve(12 * kStreams);
  std::vector<Directory> streams;

  // Memory first: thread stacks and the fault's surroundings, shared by the thread list
  // and the memory list.
  struct Placed {
    std::uint64_t start;
    Location where;
  };
  std::vector<Placed> memory;
  std::vector<Placed> stacks;
  for (const auto& t : snap.threads) {
    image.align(16);
    const Location where{static_cast<std::uint32_t>(t.stack.bytes.size()),
                         image.append(t.stack.bytes.data(), t.stack.bytes.size())};
    // Every thread gets an entry here, even with no stack bytes, so that stacks[i] belongs to
    // threads[i]. The memory list takes only the non-empty ones.
    stacks.push_back({t.stack.start, where});
    if (!t.stack.bytes.empty()) memory.push_back({t.stack.start, where});
  }
  for (const auto& m : snap.extra_memory) {
    image.align(16);
    memory.push_back(
        {m.start, {static_cast<std::uint32_t>(m.bytes.size()), image.append(m.bytes.data(), m.bytes.size())}});
  }

  // Thread list: 4-byte count, then 48 bytes per thread.
  std::vector<std::uint32_t> contexts;
  // Written before the list, because its entries must lie side by side with nothing between them.
  for (const auto& t : snap.threads) contexts.push_back(write_context(image, t.registers));
  image.align(8);
  {
    const auto at = image.reserve(4 + 48 * snap.threads.size());
    image.put<std::uint32_t>(at, static_cast<std::uint32_t>(snap.threads.size()));
    for (std::size_t i = 0; i < snap.threads.size(); ++i) {
      // With two threads the block is 4 + 96 = 100 bytes and the second entry starts at at + 52.
      const auto e = at + 4 + 48 * static_cast<std::uint32_t>(i);
      image.put<std::uint32_t>(e, static_cast<std::uint32_t>(snap.threads[i].tid));
      image.put<std::uint64_t>(e + 16, 0);  // thread environment block: none on Linux
      image.put<std::uint64_t>(e + 24, stacks[i].start);
      image.put<std::uint32_t>(e + 32, stacks[i].where.size);
      image.put<std::uint32_t>(e + 36, stacks[i].where.rva);
      image.put<std::uint32_t>(e + 40, static_cast<std::uint32_t>(kAmd64ContextSize));
      image.put<std::uint32_t>(e + 44, contexts[i]);
    }
    // Nothing has been appended since the reserve, so the difference is exactly the size of the
    // list.
    streams.push_back({kThreadListStream, {image.size() - at, at}});
  }

  // Exception: the crashing thread, the signal as the code, si_code as the flags and the
  // fault address; its context is the one at the fault.
  {
    const auto context = write_context(image, snap.crash.registers);
    image.align(8);
    // The context's size and position at 160 and 164 fill the record exactly to 168; the fields
    // not put here stay zero.
    const auto at = image.reserve(168);
    image.put<std::uint32_t>(at, static_cast<std::uint32_t>(snap.crash.tid));
    image.put<std::uint32_t>(at + 8, static_cast<std::uint32_t>(snap.crash.signo));
    image.put<std::uint32_t>(at + 12, static_cast<std::uint32_t>(snap.crash.code));
    image.put<std::uint64_t>(at + 24, snap.crash.address);
    image.put<std::uint32_t>(at + 160, static_cast<std::uint32_t>(kAmd64ContextSize));
    image.put<std::uint32_t>(at + 164, context);
    streams.push_back({kExceptionStream, {168, at}});
  }

  // Module list: names and CodeView records first, then 4-byte count and 108 bytes each.
  {
    std::vector<std::uint32_t> names;
    std::vector<Location> records;
    for (const auto& m : snap.modules) {
      names.push_back(image.append_string(m.range.path));
      image.align(4);
      // The signature followed by the raw id: a 20-byte id makes a 24-byte record. A module
      // without an id still gets the 4-byte signature, which keeps records[i] and names[i] in step
      // with modules[i].
      const auto at = image.reserve(4 + m.build_id.size());
      image.put<std::uint32_t>(at, kElfBuildIdSignature);
      for (std::size_t k = 0; k < m.build_id.size(); ++k) image.put<std::uint8_t>(at + 4 + k, m.build_id[k]);
      records.push_back({static_cast<std::uint32_t>(4 + m.build_id.size()), at});
    }
    image.align(8);
    const auto at = image.reserve(4 + 108 * snap.modules.size());
    image.put<std::uint32_t>(at, static_cast<std::uint32_t>(snap.modules.size()));
    for (std::size_t i = 0; i < snap.modules.size(); ++i) {
      const auto& m = snap.modules[i];
      const auto e = at + 4 + 108 * static_cast<std::uint32_t>(i);
      image.put<std::uint64_t>(e, m.range.base);
      image.put<std::uint32_t>(e + 8, static_cast<std::uint32_t>(m.range.size));
      image.put<std::uint32_t>(e + 20, names[i]);
      image.put<std::uint32_t>(e + 76, records[i].size);
      image.put<std::uint32_t>(e + 80, records[i].rva);
    }
    streams.push_back({kModuleListStream, {image.size() - at, at}});
  }

  // Memory list: 4-byte count, then 16 bytes per range.
  {
    image.align(8);
    const auto at = image.reserve(4 + 16 * memory.size());
    image.put<std::uint32_t>(at, static_cast<std::uint32_t>(memory.size()));
    for (std::size_t i = 0; i < memory.size(); ++i) {
      const auto e = at + 4 + 16 * static_cast<std::uint32_t>(i);
      image.put<std::uint64_t>(e, memory[i].start);
      image.put<std::uint32_t>(e + 8, memory[i].where.size);
      // For a stack this is the same position the thread list uses, so its bytes are in the file
      // only once.
      image.put<std::uint32_t>(e + 12, memory[i].where.rva);
    }
    streams.push_back({kMemoryListStream, {image.size() - at, at}});
  }

  // System info (56 bytes) with the system's description as the service-pack text.
  {
    // Appended before the record is reserved, as the record stores its position.
    const auto description = image.append_string(system.os_description);
    image.align(8);
    const auto at = image.reserve(56);
    image.put<std::uint16_t>(at, kAmd64Architecture);
    image.put<std::uint8_t>(at + 6, system.processors);
    image.put<std::uint8_t>(at + 7, 1);  // workstation
    image.put<std::uint32_t>(at + 8, system.major);
    image.put<std::uint32_t>(at + 12, system.minor);
    image.put<std::uint32_t>(at + 16, system.build);
    image.put<std::uint32_t>(at + 20, kLinuxPlatform);
    image.put<std::uint32_t>(at + 24, description);
    streams.push_back({kSystemInfoStream, {56, at}});
  }

  // Misc info: the process id (24 bytes, first revision of the record).
  {
    image.align(4);
    const auto at = image.reserve(24);
    image.put<std::uint32_t>(at, 24);
    image.put<std::uint32_t>(at + 4, 0x1);  // the process id is present
    image.put<std::uint32_t>(at + 8, static_cast<std::uint32_t>(snap.pid));
    streams.push_back({kMiscInfoStream, {24, at}});
  }

  streams.push_back({kLinuxMaps, write_text_stream(image, snap.maps)});
  streams.push_back({kLinuxProcStatus, write_text_stream(image, snap.status)});
  streams.push_back({kLinuxCmdLine, write_text_stream(image, snap.cmdline)});
  streams.push_back({kLinuxAuxv, write_text_stream(image, snap.auxv)});

  // Written last because the stream count is known only now; the header fields left out stay zero.
  image.put<std::uint32_t>(header, kSignature);
  image.put<std::uint32_t>(header + 4, kVersion);
  image.put<std::uint32_t>(header + 8, static_cast<std::uint32_t>(streams.size()));
  image.put<std::uint32_t>(header + 12, directory_at);
  image.put<std::uint32_t>(header + 20, system.time);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // Entry 0 is at 32 and entry 1 at 44, each holding type, size and position.
    const auto e = directory_at + 12 * static_cast<std::uint32_t>(i);
    image.put<std::uint32_t>(e, streams[i].type);
    image.put<std::uint32_t>(e + 4, streams[i].where.size);
    image.put<std::uint32_t>(e + 8, streams[i].where.rva);
  }
  return image.take();
}

Result<std::filesystem::path> write_dump_file(const std::filesystem::path& dir,
                                              const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  // Creates only the parents; dir itself is left to ensure_private_dir. The ec overload reports a
  // file system error there instead of throwing.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  TRY(ensure_private_dir(dir));
  auto name = TRY(new_rendezvous_name());
  const auto path = dir / fmt::format("{}.dmp", name);
  // O_EXCL refuses a name that already exists, so an earlier dump is not overwritten, and mode
  // 0600 keeps the process memory in it readable by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from what has been stored.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since close and unlink may change errno. The unlink keeps a half-written dump
      // from being left behind.
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(fmt::format("cannot write {}: {}", path.string(), std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  return path;
}

}  // namespace velquor::crash_report
