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

// The number N of a name "<prefix>N" (at most six digits), nothing for any other name.
std::optional<unsigned> NodeNumber(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() > prefix.size() + 6) return std::nullopt;
  return ParseDecimal<unsigned>(name.substr(prefix.size()));
}

bool CapturesVideo(const V4l2Io& io, const std::string& path) {
  int fd = io.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::optional<uint32_t> caps = io.NodeCapabilities(fd);
  io.Close(fd);
  // A node of a media pipeline (vimc's, a Raspberry Pi's CSI receiver's) delivers frames only once
  // its pipeline has been set up link by link: not a camera on its own.
  return caps && (*caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (*caps & V4L2_CAP_IO_MC) == 0;
}

// The nodes named "<prefix>N" in device_folder, in the numeric order of N.
std::vector<std::pair<unsigned, std::string>> NumberedNodes(const std::string& device_folder,
                                                            std::string_view prefix) {
  std::vector<std::pair<unsigned, std::string>> numbered;
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(device_folder.c_str()), closedir);
  if (!folder) return {};
  while (const dirent* entry = readdir(folder.get())) {
    if (const std::optional<unsigned> number = NodeNumber(entry->d_name, prefix))
      numbered.emplace_back(*number, device_folder + "/" + entry->d_name);
  }
  std::sort(numbered.begin(), numbered.end());
  return numbered;
}

}  // namespace

std::vector<std::string> ListVideoCaptureNodes(const V4l2Io& io, const std::string& device_folder,
                                               size_t wanted) {
  std::vector<std::string> nodes;
  for (auto& [number, path] : NumberedNodes(device_folder, "video")) {
    if (nodes.size() == wanted) break;
    if (CapturesVideo(io, path)) nodes.push_back(std::move(path));
  }
  return nodes;
}

std::vector<std::string> ListMediaNodes(const std::string& device_folder) {
  std::vector<std::string> nodes;
  for (auto& [number, path] : NumberedNodes(device_folder, "media")) nodes.push_back(std::move(path));
  return nodes;
}
