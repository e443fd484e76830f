#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Reads and copies that go on through short counts until the whole is done or the file ends.

// Reads from the descriptor's position until size bytes are in or the file ends: the count read,
// nothing for a failure (errno set).
std::optional<size_t> ReadFull(int fd, void* into, size_t size);
// The same from offset, the position left where it was.
std::optional<size_t> ReadFullAt(int fd, void* into, size_t size, uint64_t offset);

// Copies what from_fd holds, from its position or else from offset, to its end onto to_fd, one block
// at a time.
enum class CopyResult { kCopied, kReadFailed, kWriteFailed };
CopyResult CopyToEnd(int from_fd, int to_fd, std::optional<uint64_t> offset = std::nullopt);
