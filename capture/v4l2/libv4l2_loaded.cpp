/*
 * Loads libv4l2's shared library at run time and looks up each entry point, and its log file
 * variable, by name.
 */
#include "capture/v4l2/libv4l2_api.h"

namespace {

// The name of libv4l2's shared library since its first release (Debian: libv4l-0).
constexpr char kLibraryName[] = "libv4l2.so.0";

}  // namespace

LibV4l2Api BindLibV4l2() {
  LibV4l2Api api;
  api.library = std::make_unique<SharedLibrary>(kLibraryName);
  // An unloadable library gives the empty api, whose null log_file makes usable() false.
  if (!api.library->loaded()) return {};
  api.fd_open = api.library->Get<decltype(api.fd_open)>("v4l2_fd_open");
  api.close = api.library->Get<decltype(api.close)>("v4l2_close");
  api.ioctl = api.library->Get<decltype(api.ioctl)>("v4l2_ioctl");
  api.mmap = api.library->Get<decltype(api.mmap)>("v4l2_mmap");
  api.munmap = api.library->Get<decltype(api.munmap)>("v4l2_munmap");
  api.log_file = api.library->Get<FILE**>("v4l2_log_file");
  // One missing symbol drops the whole bind, library handle included, so callers never see a
  // partly usable api.
  const bool whole = api.fd_open && api.close && api.ioctl && api.mmap && api.munmap && api.log_file;
  return whole ? std::move(api) : LibV4l2Api{};
}
