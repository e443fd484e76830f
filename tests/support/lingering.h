#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// What a camera kept warm (STILLCAM_LINGER) leaves in a share folder, read as a test sees it.

// The process the note "lingering" names; -1 when there is no note.
pid_t LingeringProcess(const std::string& share_folder);

// The process the note names once it lives: it takes over a moment after the answer (it first
// closes what it inherited), so a missing note or one that names a dead process is looked at again
// for up to 10 s; -1 or the dead process's number then.
pid_t AwaitLingeringProcess(const std::string& share_folder);

// A process that runs and is not a zombie (a lingering process is nobody's child in a test).
bool ProcessLives(pid_t pid);

// When the frame of the folder's lent frame file was taken, in ms on the monotonic clock; -1 when
// there is none.
int64_t LentFrameTakenMs(const std::string& share_folder);
