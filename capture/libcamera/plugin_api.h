#pragma once

// The interface between stillcam and its libcamera plugin (capture/libcamera/plugin.cpp), a shared
// object loaded at run time only where it is installed. libcamera is a C++ library whose ABI changes
// with each release, and the program carries its own C++ runtime: nothing of C++ crosses here, only
// C types, and the plugin hands out a table of functions for the one version of this interface the
// program asks for.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STILLCAM_LIBCAMERA_API_VERSION 1u
#define STILLCAM_LIBCAMERA_API_SYMBOL "stillcam_libcamera_plugin"

// How a frame's bytes are laid out, each a format libcamera names.
enum stillcam_libcamera_pixels {
  STILLCAM_LIBCAMERA_BGR = 1,   // blue, green, red (libcamera's RGB888)
  STILLCAM_LIBCAMERA_RGB = 2,   // red, green, blue (BGR888)
  STILLCAM_LIBCAMERA_BGRX = 3,  // blue, green, red, unused (XRGB8888)
};

struct stillcam_libcamera_frame {
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes from one row to the next; rows top-down
  uint32_t pixels;  // a stillcam_libcamera_pixels
  const uint8_t* data;
  size_t size;       // bytes the camera filled
  int64_t taken_ns;  // the buffer's time stamp (CLOCK_MONOTONIC), 0 when unknown
};

// Asked for each completed frame while the camera streams: 1 takes it (the bytes are valid only
// during the call), 0 asks for the next one.
typedef int (*stillcam_libcamera_judge)(void* context, const struct stillcam_libcamera_frame* frame);

struct stillcam_libcamera_camera;  // a started camera manager and one acquired camera

// Every function that can fail writes why into why (why_size bytes, terminated), for one line of the
// server's log. No exception leaves a function of the table, nor may one leave judge.
struct stillcam_libcamera_api {
  uint32_t version;
  // Starts the camera manager and acquires the camera with that id, or the first one for an empty
  // id. log_problems: libcamera's warnings and errors go to stderr, one line each; otherwise its log
  // is silent. Null on failure.
  struct stillcam_libcamera_camera* (*open)(const char* id, int log_problems, char* why, size_t why_size);
  // Sets a control by libcamera's name for it (Brightness, ExposureTime, ...) for the next capture.
  // 0 when the camera has no such control or will not take the value.
  int (*set_control)(struct stillcam_libcamera_camera* camera, const char* name, int64_t value, char* why,
                     size_t why_size);
  // Streams at the size nearest width x height in a format above until judge takes a frame: 1, or 0
  // when none came within frame_timeout_ms of the start or of the frame before.
  int (*capture)(struct stillcam_libcamera_camera* camera, uint32_t width, uint32_t height,
                 int frame_timeout_ms, stillcam_libcamera_judge judge, void* context, char* why,
                 size_t why_size);
  // Releases the camera and stops the manager; libcamera's log is silent again.
  void (*close)(struct stillcam_libcamera_camera* camera);
};

// The plugin's one exported function: its table for that version of the interface, or null.
typedef const struct stillcam_libcamera_api* (*stillcam_libcamera_api_function)(uint32_t version);
const struct stillcam_libcamera_api* stillcam_libcamera_plugin(uint32_t version);

#ifdef __cplusplus
}
#endif
