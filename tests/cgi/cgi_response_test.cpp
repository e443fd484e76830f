/*
 * Checks WriteCgiResponse, which sends the fixed header followed by the picture's bytes,
 * unchanged, to an output descriptor. The picture comes either from a path or from an open
 * descriptor, read from wherever its offset stands. The path form also closes the output when it
 * is done. A missing picture throws std::system_error before any byte is written, and a reader
 * that has gone away makes it throw with EPIPE.
 */
#include "cgi/cgi_response.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "tests/support/process_runner.h"

namespace {

// Repeats a six-byte pattern for the whole size, so a byte dropped, doubled or moved anywhere in
// the copy shows up in the comparison.
std::string PictureOf(size_t size) {
  std::string bytes(size, '\0');
  const char pattern[] = "\x0A\x0D\x1A\xFF\x00\xD8";
  for (size_t i = 0; i < size; ++i) bytes[i] = pattern[i % 6];
  return bytes;
}

class ResponseTest : public testing::TestWithParam<size_t> {};

TEST_P(ResponseTest, IsHeaderThenThePictureUnchanged) {
  TempFolder folder;
  const std::string picture = folder.path() + "/picture.jpg";
  const std::string output = folder.path() + "/out";
  const std::string bytes = PictureOf(GetParam());
  WriteFileBytes(picture, bytes);
  int out_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out_fd, 0);

  WriteCgiResponse(picture.c_str(), out_fd);

  // F_GETFD on a closed descriptor returns -1, so this proves the path form closed out_fd itself.
  EXPECT_EQ(fcntl(out_fd, F_GETFD), -1) << "the output is closed at the end";
  EXPECT_EQ(ReadFileBytes(output), std::string("Content-type: image/jpg\n\n", 25) + bytes);
}

// Empty, one byte, just under, at and just over 4096, and three times 4096 plus 17.
INSTANTIATE_TEST_SUITE_P(Sizes, ResponseTest, testing::Values(0, 1, 4095, 4096, 4097, 3 * 4096 + 17));

TEST(Response, MissingPictureFailsBeforeAnythingIsWritten) {
  TempFolder folder;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_THROW(WriteCgiResponse((folder.path() + "/absent.jpg").c_str(), fds[1]), std::system_error);
  close(fds[1]);
  char buffer[64] = {};
  // With the write end closed and nothing written, read returns 0, so not even the header went out
  // before the throw.
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 0);
  close(fds[0]);
}

TEST(Response, PictureIsSentFromWhereItsDescriptorStands) {
  TempFolder folder;
  const std::string picture = folder.path() + "/picture.jpg";
  const std::string output = folder.path() + "/out";
  const std::string bytes = PictureOf(5000);
  WriteFileBytes(picture, bytes);
  const int picture_fd = open(picture.c_str(), O_RDONLY);
  ASSERT_GE(picture_fd, 0);
  // From offset 1000 the output must be the header and then the last 4000 of the 5000 bytes.
  ASSERT_EQ(lseek(picture_fd, 1000, SEEK_SET), 1000);
  const int out_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out_fd, 0);

  WriteCgiResponse(picture_fd, out_fd);
  close(picture_fd);

  EXPECT_EQ(ReadFileBytes(output), std::string(kResponseHeader, kResponseHeaderSize) + bytes.substr(1000));
}

TEST(Response, ClosedReaderIsAnError) {
  TempFolder folder;
  const std::string picture = folder.path() + "/picture.jpg";
  WriteFileBytes(picture, PictureOf(100000));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // SIGPIPE is ignored so the write into the closed pipe fails with EPIPE instead of killing the
  // test; the old handler is restored at the end.
  auto previous = signal(SIGPIPE, SIG_IGN);
  try {
    WriteCgiResponse(picture.c_str(), fds[1]);
    ADD_FAILURE() << "no error on a broken pipe";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EPIPE);
  }
  signal(SIGPIPE, previous);
  close(fds[1]);
}

}  // namespace
