#include "cgi/picture_share.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/decimal.h"
#include "base/whole_reads.h"
#include "cgi/error_log.h"

namespace {

constexpr char kMagic[8] = {'s', 't', 'i', 'l', 'l', 'k', 'p', '1'};
constexpr size_t kBootSize = 40;

// The start of each kept file, in this machine's byte order; the key and then the picture follow.
struct SharedFileHeader {
  char magic[sizeof kMagic];
  char boot[kBootSize];  // NUL-padded
  int64_t frame_time;
  uint64_t key_size;
  uint64_t picture_size;
};

// A field with its length first, so that no two different sets of fields make the same key.
std::string Field(const char* name, const std::string& value) {
  return std::string(name) + " " + std::to_string(value.size()) + ":" + value + "\n";
}

// The key's 64-bit FNV-1a hash as the file name: short, and free of '/' whatever the device is called.
// The key itself is stored in the file and compared in full.
std::string FileNameFor(const std::string& key) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "picture-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// name len:value lines, as Field writes them; empty for anything else.
PictureShare::NoteFields ParseFields(const std::string& text) {
  PictureShare::NoteFields fields;
  for (size_t at = 0; at < text.size();) {
    const size_t space = text.find(' ', at);
    const size_t colon = text.find(':', space);
    if (space == std::string::npos || colon == std::string::npos) return {};
    const std::optional<size_t> length =
        ParseDecimal<size_t>(std::string_view(text).substr(space + 1, colon - space - 1));
    if (!length || *length >= text.size() - colon - 1 || text[colon + 1 + *length] != '\n') return {};
    fields[text.substr(at, space - at)] = text.substr(colon + 1, *length);
    at = colon + 2 + *length;
  }
  return fields;
}

constexpr size_t kLargestNote = 4096;

}  // namespace

std::string ShareKey(const std::string& device, const SnapshotOptions& options, const PictureLook& look) {
  const char* caption = !options.caption ? "none" : options.bold ? "bold" : "regular";
  std::string key =
      Field("device", device) +
      Field("size", std::to_string(options.frame_width) + "x" + std::to_string(options.frame_height)) +
      Field("caption", caption);
  if (options.caption) key += Field("font", look.fonts.regular) + Field("bold font", look.fonts.bold);
  return key + Field("flip", std::to_string(static_cast<int>(look.flip))) +
         Field("turn", std::to_string(static_cast<int>(look.rotation))) +
         Field("controls", ControlsText(look.controls));
}

int64_t ShareClockNow() { return MonotonicNanoseconds(); }

std::string DefaultShareFolder(const std::string& temporary_folder) {
  return temporary_folder + "/stillcam-share-" + UserNumber();
}

PictureShare::PictureShare(std::string folder, bool verbose)
    : folder_path_(std::move(folder)), verbose_(verbose) {}

void PictureShare::Report(const std::string& what) const {
  if (verbose_) LogLine(what);
}

bool PictureShare::OpenFolder(bool create) {
  if (folder_.valid()) return true;
  if (!problem_.empty()) return false;
  std::string why;
  UniqueFd folder(OpenPrivateFolder(folder_path_.c_str(), create, why));
  if (folder.valid()) {
    boot_ = BootId();
    if (!boot_.empty() && boot_.size() < kBootSize) {
      folder_ = std::move(folder);
      return true;
    }
    why = "the machine's boot id cannot be read";
  }
  if (why.empty()) return false;  // nothing kept yet
  problem_ = "share folder " + folder_path_ + ": " + why + "; not sharing";
  Report(problem_);
  return false;
}

void PictureShare::Publish(const std::string& key, int64_t frame_time, int picture_fd) {
  if (!OpenFolder(true)) return;
  FileStatus picture;
  if (!ReadFileStatus(picture_fd, picture) || !picture.regular)
    return Report("cannot share the picture: not a file");
  const std::string name = FileNameFor(key);
  const std::string temporary = name + "." + ProcessNumber();
  UniqueFd kept(CreateFileIn(folder_.get(), temporary.c_str()));
  if (!kept.valid() && errno == EEXIST) {  // left by a run that died here under the same process number
    RemoveFileIn(folder_.get(), temporary.c_str());
    kept = UniqueFd(CreateFileIn(folder_.get(), temporary.c_str()));
  }
  if (!kept.valid()) return Report(std::string("cannot share the picture: ") + std::strerror(errno));

  SharedFileHeader head{};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  std::memcpy(head.boot, boot_.data(), boot_.size());
  head.frame_time = frame_time;
  head.key_size = key.size();
  head.picture_size = picture.size;
  const bool kept_whole =
      WriteAllBytes(kept.get(), &head, sizeof head) && WriteAllBytes(kept.get(), key.data(), key.size()) &&
      CopyToEnd(picture_fd, kept.get(), 0) == CopyResult::kCopied && CloseDescriptor(kept.Release()) == 0 &&
      RenameIn(folder_.get(), temporary.c_str(), name.c_str());
  if (!kept_whole) {
    const int error = errno;
    RemoveFileIn(folder_.get(), temporary.c_str());
    Report(std::string("cannot share the picture: ") + std::strerror(error));
  }
}

UniqueFd PictureShare::Find(const std::string& key, int64_t started) {
  if (!OpenFolder(false)) return UniqueFd();
  UniqueFd kept(OpenOwnFileIn(folder_.get(), FileNameFor(key).c_str()));
  FileStatus status;
  SharedFileHeader head{};
  if (!kept.valid() || !ReadFileStatus(kept.get(), status) ||
      ReadFull(kept.get(), &head, sizeof head) != sizeof head)
    return UniqueFd();
  char boot[kBootSize] = {};
  std::memcpy(boot, boot_.data(), boot_.size());
  // Only a frame taken after the request started may answer it: sharing adds no staleness.
  const bool answers = std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 &&
                       std::memcmp(head.boot, boot, sizeof boot) == 0 && head.frame_time > started &&
                       head.key_size == key.size() &&
                       sizeof head + head.key_size + head.picture_size == status.size;
  if (!answers) return UniqueFd();
  std::string stored(key.size(), '\0');
  if (ReadFull(kept.get(), stored.data(), stored.size()) != stored.size() || stored != key) return UniqueFd();
  return UniqueFd(kept.Release());
}

bool PictureShare::WriteNote(const std::string& name, const NoteFields& fields, UniqueFd* held) {
  if (!OpenFolder(true)) return false;
  std::string text = Field("boot", boot_);
  for (const auto& [field, value] : fields) text += Field(field.c_str(), value);
  const std::string temporary = name + "." + ProcessNumber();
  RemoveFileIn(folder_.get(), temporary.c_str());  // left by a process that died here under this number
  UniqueFd note(CreateFileIn(folder_.get(), temporary.c_str()));
  // Locked before it has the name, so that no reader finds it unheld while its writer lives.
  const bool kept = note.valid() && (held == nullptr || TryLockFile(note.get(), true)) &&
                    WriteAllBytes(note.get(), text.data(), text.size()) &&
                    RenameIn(folder_.get(), temporary.c_str(), name.c_str());
  if (!kept) {
    RemoveFileIn(folder_.get(), temporary.c_str());
    return false;
  }
  if (held != nullptr) *held = std::move(note);
  return true;
}

PictureShare::NoteFields PictureShare::ReadNote(const std::string& name, bool* writer_lives) {
  if (!OpenFolder(false)) return {};
  UniqueFd note(OpenOwnFileIn(folder_.get(), name.c_str()));
  if (!note.valid()) return {};
  std::string text(kLargestNote, '\0');
  text.resize(ReadFull(note.get(), text.data(), text.size()).value_or(0));
  NoteFields fields = ParseFields(text);
  const auto boot = fields.find("boot");
  if (boot == fields.end() || boot->second != boot_) return {};
  fields.erase(boot);
  // A shared lock is had only when nobody holds the note.
  if (writer_lives != nullptr) *writer_lives = !TryLockFile(note.get(), false);
  return fields;
}

void PictureShare::RemoveNote(const std::string& name) {
  if (OpenFolder(false)) RemoveFileIn(folder_.get(), name.c_str());
}
