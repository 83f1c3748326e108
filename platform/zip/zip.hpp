#pragma once
// Unpacking zip archives that come from the network. Nothing in an archive may write outside the
// destination folder: names are checked, links must stay inside, no entry is written through a
// link, and the caller's limits bound the entries and the bytes actually written. On any error
// the destination holds a partial tree that the caller removes whole.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/rt/result.hpp"

namespace unzip {

struct Limits {
  uint64_t max_entries = 0;
  uint64_t max_bytes = 0;  // bytes written, counted as they are written
};

struct Unpacked {
  uint64_t entries = 0;
  uint64_t bytes = 0;
};

// Unpacks `archive` into `destination`, an empty folder the caller made. The error is a text
// such as "unsafe entry in archive: {name}".
Result<Unpacked, std::string> unpack(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination, const Limits& limits);

// The same from an already open file descriptor (read from its start; the descriptor stays open),
// so a caller that checked the file's contents unpacks exactly those bytes.
Result<Unpacked, std::string> unpack_fd(int fd, const std::filesystem::path& destination,
                                        const Limits& limits);

}  // namespace unzip
