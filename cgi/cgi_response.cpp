/*
 * Sends a picture as the CGI answer: the fixed JPEG header, then its bytes copied from a
 * descriptor, then out_fd is closed; the path overload opens the file and delegates to the
 * descriptor one.
 */
#include "cgi/cgi_response.h"

#include <cerrno>
#include <system_error>

#include "base/platform.h"
#include "base/unique_fd.h"
#include "base/whole_reads.h"

namespace {

// Must be called straight after the failing call, before anything else can change errno.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void WriteCgiResponse(int picture_fd, int out_fd) {
  if (!WriteAllBytes(out_fd, kResponseHeader, kResponseHeaderSize)) ThrowErrno("write header");
  // Copying starts at the descriptor's current position, so a shared picture that Find left just
  // past its stored header sends only the picture.
  switch (CopyToEnd(picture_fd, out_fd)) {
    case CopyResult::kReadFailed:
      ThrowErrno("read picture file");
    case CopyResult::kWriteFailed:
      ThrowErrno("write picture");
    case CopyResult::kCopied:
      break;
  }
  // Closing stdout here lets the server finish the response before the device is released.
  if (CloseDescriptor(out_fd) != 0 && errno != EINTR) ThrowErrno("close output");
}

void WriteCgiResponse(const char* picture_path, int out_fd) {
  UniqueFd picture(OpenForReading(picture_path, false));
  if (!picture.valid()) ThrowErrno("open picture file");
  WriteCgiResponse(picture.get(), out_fd);
}
