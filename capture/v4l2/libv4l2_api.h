#pragma once

#include <libv4l2.h>

#include <cstdio>
#include <memory>

#include "base/platform.h"

// The libv4l2 entry points the V4L2 source uses. Where they come from is the build's choice: linked
// into the program (libv4l2_linked.cpp), or the system's shared library loaded at the first call that
// needs it (libv4l2_loaded.cpp), so that a run from the test source or a file neither loads it nor
// the libraries it brings (libv4lconvert and libm, which every run would otherwise map).
struct LibV4l2Api {
  std::unique_ptr<SharedLibrary> library;  // when loaded at run time
  decltype(&v4l2_fd_open) fd_open = nullptr;
  decltype(&v4l2_close) close = nullptr;
  decltype(&v4l2_ioctl) ioctl = nullptr;
  decltype(&v4l2_mmap) mmap = nullptr;
  decltype(&v4l2_munmap) munmap = nullptr;
  FILE** log_file = nullptr;  // where libv4l2 writes its messages

  bool usable() const { return log_file != nullptr; }
};

// Every entry point, or none (usable() false) when the library cannot be loaded.
LibV4l2Api BindLibV4l2();
