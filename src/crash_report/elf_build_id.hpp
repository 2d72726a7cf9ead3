#pragma once
// The GNU build id of an ELF file: the bytes of its NT_GNU_BUILD_ID note.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace velquor::crash_report {

// From the file's bytes; none when they are not a 64-bit little-endian ELF image or carry
// no build-id note.
std::optional<std::vector<std::uint8_t>> elf_build_id(std::span<const std::uint8_t> image);
// True when the bytes begin like an ELF image.
bool looks_like_elf(std::span<const std::uint8_t> head);
// Reads the file's headers and notes (never more than a few MiB).
std::optional<std::vector<std::uint8_t>> elf_build_id_of_file(const std::filesystem::path& path);

}  // namespace velquor::crash_report
