#include "tests/support/lingering.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/process_runner.h"

pid_t LingeringProcess(const std::string& share_folder) {
  std::string note;
  try {
    note = ReadFileBytes(share_folder + "/lingering");
  } catch (const std::exception&) {
    return -1;
  }
  // Fields are "name length:value" lines.
  const size_t field = note.find("\nprocess ");
  const size_t colon = note.find(':', field);
  if (field == std::string::npos || colon == std::string::npos) return -1;
  return std::stoi(note.substr(colon + 1));
}

pid_t AwaitLingeringProcess(const std::string& share_folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t pid = LingeringProcess(share_folder);
  while (!ProcessLives(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = LingeringProcess(share_folder);
  }
  return pid;
}

bool ProcessLives(pid_t pid) {
  if (pid <= 0) return false;
  std::string stat;
  try {
    stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return false;
  }
  const size_t state = stat.rfind(')') + 2;
  return state < stat.size() && stat[state] != 'Z' && stat[state] != 'X';
}

int64_t LentFrameTakenMs(const std::string& share_folder) {
  // A kept file starts with a magic, the boot id (40 bytes), the frame's time, the key's size and the
  // picture's size; the key follows, and a lent frame's ends in a line of its own.
  constexpr size_t kHead = 8 + 40 + 8 + 8 + 8;
  for (const auto& entry : std::filesystem::directory_iterator(share_folder)) {
    const std::string kept = ReadFileBytes(entry.path().string());
    if (kept.size() < kHead || kept.compare(0, 8, "stillkp1") != 0) continue;
    int64_t frame_time = 0;
    uint64_t key_size = 0;
    std::memcpy(&frame_time, kept.data() + 48, sizeof frame_time);
    std::memcpy(&key_size, kept.data() + 56, sizeof key_size);
    if (kept.substr(kHead, key_size).ends_with("lent frame\n")) return frame_time / 1000000;
  }
  return -1;
}
