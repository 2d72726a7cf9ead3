/*
 * Finds the GNU build id by walking the ELF program headers to the note segments and then the
 * notes inside them. elf_build_id works on bytes in memory; elf_build_id_of_file first gives it
 * the start of the file and, if that yields nothing, reads the note segments at their own offsets.
 * Malformed input and a missing id both end in nullopt.
 */
#include "crash_report/elf_build_id.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace velquor::crash_report {
namespace {

constexpr std::uint32_t kGnuBuildId = 3;  // NT_GNU_BUILD_ID

// The build id among the notes in [offset, offset + size) of the image.
std::optional<std::vector<std::uint8_t>> from_notes(std::span<const std::uint8_t> image, std::uint64_t offset,
                                                    std::uint64_t size) {
  // Compares against the remaining length instead of adding: offset + size could wrap around 64
  // bits and pass for a small number.
  if (offset > image.size() || size > image.size() - offset) return std::nullopt;
  auto notes = image.subspan(offset, size);
  std::size_t at = 0;
  // Rounds up to a multiple of four, the padding of note names and descriptors: 4 stays 4, 5
  // becomes 8.
  auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr header;
    std::memcpy(&header, notes.data() + at, sizeof header);
    const std::size_t name_at = at + sizeof header;
    const std::size_t desc_at = name_at + align4(header.n_namesz);
    // Also covers the name, which ends at or before desc_at, so the comparison and the copy below
    // stay inside the notes.
    if (desc_at > notes.size() || header.n_descsz > notes.size() - desc_at) return std::nullopt;
    // The name size of 4 counts the terminating zero of "GNU", and memcmp compares that zero too.
    if (header.n_type == kGnuBuildId && header.n_namesz == 4 && std::memcmp(notes.data() + name_at, "GNU", 4) == 0 &&
        header.n_descsz > 0) {
      return std::vector<std::uint8_t>(notes.begin() + desc_at, notes.begin() + desc_at + header.n_descsz);
    }
    // With a 4-byte name and a 20-byte descriptor, a note at 0 has its descriptor at 12 + 4 = 16
    // and the next note at 36.
    at = desc_at + align4(header.n_descsz);
  }
  return std::nullopt;
}

}  // namespace

bool looks_like_elf(std::span<const std::uint8_t> head) {
  return head.size() >= SELFMAG && std::memcmp(head.data(), ELFMAG, SELFMAG) == 0;
}

std::optional<std::vector<std::uint8_t>> elf_build_id(std::span<const std::uint8_t> image) {
  if (image.size() < sizeof(Elf64_Ehdr) || !looks_like_elf(image)) return std::nullopt;
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  // The loop steps by sizeof(Elf64_Phdr), which is only right when the file uses the same entry
  // size.
  if (eh.e_phentsize != sizeof(Elf64_Phdr)) return std::nullopt;
  for (std::size_t i = 0; i < eh.e_phnum; ++i) {
    const std::uint64_t at = eh.e_phoff + i * sizeof(Elf64_Phdr);
    if (at > image.size() || sizeof(Elf64_Phdr) > image.size() - at) return std::nullopt;
    Elf64_Phdr ph;
    std::memcpy(&ph, image.data() + at, sizeof ph);
    if (ph.p_type != PT_NOTE) continue;
    if (auto id = from_notes(image, ph.p_offset, ph.p_filesz)) return id;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> elf_build_id_of_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Returns fewer bytes than asked for at the end of the file or on an error, so callers check the
  // size they got.
  auto read_at = [fd](std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  };
  std::optional<std::vector<std::uint8_t>> out;
  // The header and the program headers sit at the start; notes usually right after them.
  const auto head = read_at(0, 64 * 1024);
  out = elf_build_id(head);
  if (!out && head.size() >= sizeof(Elf64_Ehdr) && looks_like_elf(head)) {
    // A note segment beyond the first bytes: read each one where it lies.
    Elf64_Ehdr eh;
    std::memcpy(&eh, head.data(), sizeof eh);
    for (std::size_t i = 0; i < eh.e_phnum && !out; ++i) {
      const auto ph_bytes = read_at(eh.e_phoff + i * sizeof(Elf64_Phdr), sizeof(Elf64_Phdr));
      if (ph_bytes.size() != sizeof(Elf64_Phdr)) break;
      Elf64_Phdr ph;
      std::memcpy(&ph, ph_bytes.data(), sizeof ph);
      // The size comes from the file; the cap keeps it from dictating a huge allocation.
      if (ph.p_type != PT_NOTE || ph.p_filesz > 64 * 1024) continue;
      const auto notes = read_at(ph.p_offset, ph.p_filesz);
      // The buffer begins at the segment itself, hence offset 0.
      out = from_notes(notes, 0, notes.size());
    }
  }
  ::close(fd);
  return out;
}

}  // namespace velquor::crash_report
