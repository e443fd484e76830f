#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "capture/frame_source.h"
#include "cgi/picture_share.h"

// A camera kept warm (STILLCAM_LINGER): after a run has answered, a process of its own keeps the
// camera streaming for a while, and a request for the same camera and size takes the next frame from
// it instead of starting the camera again. Everything passes through the share folder:
//
// - the lingering process keeps a note "lingering" there (which camera, what size, its process
//   number), locked for as long as it lives: a note whose lock is free was left by a process that was
//   killed, and means nothing;
// - a request that finds a live note leaves a note "wish" (the camera and size it wants, when it
//   started), and the lingering process looks at it every few milliseconds: for its camera and size
//   it keeps the first frame taken after that start in the share folder, as a frame file (the request
//   draws its own caption and encodes, as a cold one does); for anything else it stops at once, and
//   the request captures as usual, once the camera is free.

// What a lingering process serves: the camera as the administrator named it (STILLCAM_DEVICE; empty:
// the first camera), the size the request asked for and the controls set on the camera (as
// ControlsText writes them): a request with other controls must not get a frame taken with these.
struct WarmCamera {
  std::string device;
  int width = 0;
  int height = 0;
  std::string controls;

  bool operator==(const WarmCamera&) const = default;
};

// A live lingering process: its camera and its process number.
struct Lingering {
  WarmCamera camera;
  std::string process;
};

// The lingering process that holds a note in share, if one lives.
std::optional<Lingering> FindLingering(PictureShare& share);

// For a request: the frame file (at its first byte) that a lingering process took of camera after
// started, asking it for one when it lingers with that camera; wait: until it comes (or the process
// ends), otherwise only what is there already. An invalid descriptor when the request must capture
// itself (nothing lingers, or something else does, which the wish stops).
UniqueFd TakeLentFrame(PictureShare& share, const WarmCamera& camera, int64_t started, bool wait);

// Copies a lent frame from where lent_frame stands to the frame file at path. False with errno set.
bool SaveLentFrame(int lent_frame, const char* path);

// The lingering process's work: with source streaming, answers the wishes for camera for seconds
// after the last one it answered (frame files in temporary_folder meanwhile), then stops; before, when
// a wish is for something else, another process lingers in its place or the camera fails. The note is
// gone when it returns; the caller then closes the camera.
void KeepCameraWarm(FrameSource& source, PictureShare& share, const WarmCamera& camera, int seconds,
                    const char* temporary_folder);
