#pragma once

#include <cstddef>

// The fixed response header: "Content-type: image/jpg" and two single line feeds, 25 bytes.
inline constexpr char kResponseHeader[] = "Content-type: image/jpg\n\n";
inline constexpr size_t kResponseHeaderSize = sizeof(kResponseHeader) - 1;

// Writes the header and then the picture's bytes, read from picture_fd from where it stands to its
// end, to out_fd in blocks of 4096 bytes, then closes out_fd. Throws std::system_error on the first
// failed operation; what was written stays written.
void WriteCgiResponse(int picture_fd, int out_fd);
// The same for the picture file at picture_path, opened before anything is written.
void WriteCgiResponse(const char* picture_path, int out_fd);
