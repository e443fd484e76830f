#include "capture/file_source.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/platform.h"
#include "base/rewritten_file.h"
#include "base/whole_reads.h"

namespace {

// A frame file larger than this is no frame: refuse it rather than fill memory.
constexpr uint64_t kLargestFrameFile = 256 << 20;

std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool FileSource::Connect() {
  fd_ = UniqueFd(OpenForReading(path_.c_str(), false));
  if (!fd_.valid()) return ReportFailure(Why("cannot open " + path_));
  FileStatus status;
  if (!ReadFileStatus(fd_.get(), status)) return ReportFailure(Why(path_));
  if (!status.regular) return ReportFailure(path_ + ": not a regular file");
  return true;
}

bool FileSource::Grab() {
  FileStatus status;
  if (!ReadFileStatus(fd_.get(), status)) return ReportFailure(Why(path_));
  if (status.size > kLargestFrameFile) return ReportFailure(path_ + ": too large for a frame file");
  bytes_.resize(static_cast<size_t>(status.size));
  const std::optional<size_t> got = ReadFullAt(fd_.get(), bytes_.data(), bytes_.size(), 0);
  if (!got) return ReportFailure(Why("cannot read " + path_));
  bytes_.resize(*got);  // short when the file shrank meanwhile: deliver what it holds now
  return true;
}

bool FileSource::SaveFrame(const char* path) {
  RewrittenFile out(path);
  if (out.fd() < 0) return ReportFailure(Why("cannot create the frame file"));
  return (WriteAllBytes(out.fd(), bytes_.data(), bytes_.size()) && out.Finish()) || ReportFrameFileFailure();
}
