/*
 * Hands out libv4l2's linked-in entry points, keeping no library handle.
 */
#include "capture/v4l2/libv4l2_api.h"

LibV4l2Api BindLibV4l2() {
  return {nullptr, &v4l2_fd_open, &v4l2_close, &v4l2_ioctl, &v4l2_mmap, &v4l2_munmap, &v4l2_log_file};
}
