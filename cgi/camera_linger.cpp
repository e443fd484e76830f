#include "cgi/camera_linger.h"

#include "base/decimal.h"
#include "base/platform.h"
#include "base/rewritten_file.h"
#include "base/whole_reads.h"

namespace {

constexpr const char kLingeringNote[] = "lingering";
constexpr const char kWishNote[] = "wish";
// How often both sides look at the notes: a small part of a frame interval.
constexpr int kPollMs = 5;
// How many looks between the rarer ones: a request's wish written anew, the lingering note read back.
constexpr int kLooksBetweenRenewals = 20;
// How long a request waits for a lingering process's frame: as long as for a camera another run holds.
constexpr int64_t kLentFrameWaitNs = int64_t{10} * 1000000000;

std::optional<int64_t> NumberIn(const PictureShare::NoteFields& fields, const char* name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::nullopt : ParseDecimal<int64_t>(found->second);
}

std::string TextIn(const PictureShare::NoteFields& fields, const char* name) {
  const auto found = fields.find(name);
  return found == fields.end() ? "" : found->second;
}

void PutCamera(const WarmCamera& camera, PictureShare::NoteFields& fields) {
  fields["device"] = camera.device;
  fields["width"] = std::to_string(camera.width);
  fields["height"] = std::to_string(camera.height);
  fields["controls"] = camera.controls;
}

std::optional<WarmCamera> CameraIn(const PictureShare::NoteFields& fields) {
  const auto width = NumberIn(fields, "width");
  const auto height = NumberIn(fields, "height");
  if (!fields.contains("device") || !width || !height) return std::nullopt;
  return WarmCamera{TextIn(fields, "device"), static_cast<int>(*width), static_cast<int>(*height),
                    TextIn(fields, "controls")};
}

// A frame file, not a picture: the line after the picture key's fields keeps the two apart.
std::string LentFrameKey(const WarmCamera& camera) {
  SnapshotOptions size;
  size.frame_width = camera.width;
  size.frame_height = camera.height;
  size.caption = false;
  return ShareKey(camera.device, size, PictureLook{}) + "lent frame\n";
}

// A request's wish, stamped with the moment it was written: a lingering process takes no wish written
// before it began.
void Ask(PictureShare& share, const WarmCamera& camera, int64_t started) {
  PictureShare::NoteFields wish;
  PutCamera(camera, wish);
  wish["started"] = std::to_string(started);
  wish["asked"] = std::to_string(ShareClockNow());
  share.WriteNote(kWishNote, wish);
}

}  // namespace

std::optional<Lingering> FindLingering(PictureShare& share) {
  bool lives = false;
  const PictureShare::NoteFields note = share.ReadNote(kLingeringNote, &lives);
  const std::optional<WarmCamera> camera = CameraIn(note);
  if (!lives || !camera) return std::nullopt;
  return Lingering{*camera, TextIn(note, "process")};
}

UniqueFd TakeLentFrame(PictureShare& share, const WarmCamera& camera, int64_t started, bool wait) {
  const int64_t deadline = ShareClockNow() + kLentFrameWaitNs;
  for (int look = 0;; ++look) {
    UniqueFd frame = share.Find(LentFrameKey(camera), started);
    if (frame.valid()) return frame;
    const std::optional<Lingering> lingering = FindLingering(share);
    if (!lingering) return UniqueFd();
    // Written anew now and then, for a lingering process that began after the wish was written.
    if (look % kLooksBetweenRenewals == 0) Ask(share, camera, started);
    if (lingering->camera != camera || !wait || ShareClockNow() > deadline) return UniqueFd();
    PauseMilliseconds(kPollMs);
  }
}

bool SaveLentFrame(int lent_frame, const char* path) {
  RewrittenFile frame(path);
  return frame.fd() >= 0 && CopyToEnd(lent_frame, frame.fd()) == CopyResult::kCopied && frame.Finish();
}

void KeepCameraWarm(FrameSource& source, PictureShare& share, const WarmCamera& camera, int seconds,
                    const char* temporary_folder) {
  if (!source.streaming()) return;
  const std::string me = ProcessNumber();
  PictureShare::NoteFields note;
  PutCamera(camera, note);
  note["process"] = me;
  UniqueFd held;
  const int64_t announced = ShareClockNow();
  if (!share.WriteNote(kLingeringNote, note, &held)) return;
  const RunFile frame(temporary_folder, ".bmp", RunFile::Access::kWrittenByName);

  const int64_t window = int64_t{seconds} * 1000000000;
  int64_t until = announced + window;
  int64_t answered = 0;  // every wish that started before the last frame kept is answered
  for (int look = 0; ShareClockNow() < until; ++look) {
    // Another process lingers in this one's place (a run with another camera kept it warm).
    if (look % kLooksBetweenRenewals == 0 && TextIn(share.ReadNote(kLingeringNote), "process") != me) return;
    const PictureShare::NoteFields wish = share.ReadNote(kWishNote);
    const std::optional<WarmCamera> wanted = CameraIn(wish);
    const std::optional<int64_t> started = NumberIn(wish, "started");
    const std::optional<int64_t> asked = NumberIn(wish, "asked");
    if (!wanted || !started || !asked || *asked < announced || *started < answered) {
      PauseMilliseconds(kPollMs);
      continue;
    }
    if (*wanted != camera) break;  // the request captures itself once the camera is free
    int64_t taken = 0;
    if (!source.GrabNewer(*started, taken) || !source.SaveFrame(frame.path())) break;
    UniqueFd saved(OpenForReading(frame.path(), false));
    if (saved.valid()) share.Publish(LentFrameKey(camera), taken, saved.get());
    answered = taken;
    until = ShareClockNow() + window;
  }
  if (TextIn(share.ReadNote(kLingeringNote), "process") == me) share.RemoveNote(kLingeringNote);
}
