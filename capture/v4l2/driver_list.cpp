#include "capture/v4l2/driver_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "base/decimal.h"

namespace {

// The number N of a name "videoN" (at most six digits), nothing for any other name.
std::optional<unsigned> VideoNodeNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "video";
  if (!name.starts_with(kPrefix) || name.size() > kPrefix.size() + 6) return std::nullopt;
  return ParseDecimal<unsigned>(name.substr(kPrefix.size()));
}

bool CapturesVideo(const V4l2Io& io, const std::string& path) {
  int fd = io.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::optional<uint32_t> caps = io.NodeCapabilities(fd);
  io.Close(fd);
  return caps && (*caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

}  // namespace

std::vector<std::string> ListVideoCaptureNodes(const V4l2Io& io, const std::string& device_folder,
                                               size_t wanted) {
  std::vector<std::pair<unsigned, std::string>> numbered;
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(device_folder.c_str()), closedir);
  if (!folder) return {};
  while (const dirent* entry = readdir(folder.get())) {
    if (const std::optional<unsigned> number = VideoNodeNumber(entry->d_name))
      numbered.emplace_back(*number, entry->d_name);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> nodes;
  for (const auto& [number, name] : numbered) {
    if (nodes.size() == wanted) break;
    std::string path = device_folder + "/" + name;
    if (CapturesVideo(io, path)) nodes.push_back(std::move(path));
  }
  return nodes;
}
