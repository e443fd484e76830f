#include "base/whole_reads.h"

#include "base/platform.h"

namespace {

// read_part(into, size, done) reads some of the rest: a count, 0 at the end, -1 for a failure.
template <typename ReadPart>
std::optional<size_t> ReadUntilFull(void* into, size_t size, ReadPart read_part) {
  auto* bytes = static_cast<char*>(into);
  size_t done = 0;
  while (done < size) {
    const long count = read_part(bytes + done, size - done, done);
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return done;
}

}  // namespace

std::optional<size_t> ReadFull(int fd, void* into, size_t size) {
  return ReadUntilFull(into, size, [fd](char* at, size_t left, size_t) { return ReadSome(fd, at, left); });
}

std::optional<size_t> ReadFullAt(int fd, void* into, size_t size, uint64_t offset) {
  return ReadUntilFull(into, size, [fd, offset](char* at, size_t left, size_t done) {
    return ReadSomeAt(fd, at, left, offset + done);
  });
}

CopyResult CopyToEnd(int from_fd, int to_fd, std::optional<uint64_t> offset) {
  char block[4096];
  for (;;) {
    const long count =
        offset ? ReadSomeAt(from_fd, block, sizeof block, *offset) : ReadSome(from_fd, block, sizeof block);
    if (count < 0) return CopyResult::kReadFailed;
    if (count == 0) return CopyResult::kCopied;
    if (!WriteAllBytes(to_fd, block, static_cast<size_t>(count))) return CopyResult::kWriteFailed;
    if (offset) *offset += static_cast<uint64_t>(count);
  }
}
