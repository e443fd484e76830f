// Frame files and caption fonts that cannot be used end the run through its fault path: one line
// naming the stage and the reason, exit status 1, no picture, no file left, never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cgi/cgi_response.h"
#include "tests/reliability/reliability_support.h"

namespace {

// STILLCAM_SOURCE_DIR is a macro, and each fixture path below is built from this root.
const std::string kSourceDir = STILLCAM_SOURCE_DIR;

TEST(BadFrameFile, HostileFilesAreRefusedByTheLoader) {
  // The same hostile files the parser's regression run replays, here as the file source's frame.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir + "/tests/fuzz/regressions/bmp")) {
    // rfind with position 0 matches only at the start, so this keeps just the files whose names
    // begin with "hostile-".
    if (entry.path().filename().string().rfind("hostile-", 0) == 0) files.push_back(entry.path());
  }
  // The floor makes an empty or misplaced folder fail, rather than pass with nothing checked.
  ASSERT_GE(files.size(), 20u);
  for (const std::string& file : files) {
    // Each file is tried once with no keywords and once with a larger size plus a caption, and
    // both requests must stop at the "load frame" stage.
    for (const char* query : {"", "large&timestamp"}) {
      // Each run gets a fresh TMPDIR, so any entry found afterwards was left by that run.
      TempFolder tmp;
      ProcessResult result = RunStillcam(
          {"STILLCAM_DEVICE=file:" + file, std::string("QUERY_STRING=") + query, "TMPDIR=" + tmp.path()});
      EXPECT_EQ(DescribeFaultPathMismatch(result, "load frame"), "") << file << ", " << query;
      EXPECT_TRUE(tmp.Entries().empty()) << file;
    }
  }
}

TEST(BadFrameFile, FrameWithoutPixelsGivesTheHeaderAlone) {
  TempFolder tmp;
  ProcessResult result =
      RunStillcam({"STILLCAM_DEVICE=file:" + kSourceDir + "/tests/fuzz/corpus/bmp/empty.bmp",
                   "QUERY_STRING=timestamp", "TMPDIR=" + tmp.path()});
  // A frame with no pixels is not a fault: the run exits 0 and writes exactly the response header,
  // with no picture after it.
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, kResponseHeader);
  EXPECT_TRUE(tmp.Entries().empty());
}

TEST(BadFont, UnusableCaptionFontIsACaptionFault) {
  TempFolder fonts;
  const std::string text = fonts.path() + "/font.ttf";
  const std::string empty = fonts.path() + "/empty.ttf";
  const std::string cut = fonts.path() + "/cut.ttf";
  WriteFileBytes(text, "This is not a font.\n");
  WriteFileBytes(empty, "");
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // The first 4096 bytes of a real font make a file that begins like a font but is cut short.
  WriteFileBytes(cut, ReadFileBytes(dejavu).substr(0, 4096));
  const std::string bitmap = kSourceDir + "/tests/fuzz/corpus/bmp/rgb24-bottom-up.bmp";

  const struct {
    const char* variable;
    std::string value;
  } cases[] = {
      {"STILLCAM_FONT", "/nonexistent/DejaVuSans.ttf"},
      {"STILLCAM_FONT", text},
      {"STILLCAM_FONT", empty},
      {"STILLCAM_FONT", cut},
      {"STILLCAM_FONT", bitmap},
      {"STILLCAM_FONT", fonts.path()},
      {"STILLCAM_FONT", "/dev/zero"},
      {"STILLCAM_BOLD_FONT", text},
  };
  for (const auto& c : cases) {
    const std::string setting = std::string(c.variable) + "=" + c.value;
    const SizedQuery queries[] = {
        {"timestamp", 160, 120}, {"large&boldtimestamp", 640, 480}, {"medium", 320, 240}};
    for (const auto& [query, width, height] : queries) {
      SCOPED_TRACE(setting + ", query " + query);
      // The font is read only for a caption, and STILLCAM_BOLD_FONT only for a bold one: "medium"
      // uses neither variable, "timestamp" uses STILLCAM_FONT but not the bold variable, and
      // "large&boldtimestamp" uses either.
      const bool uses_font =
          query.find("timestamp") != std::string::npos &&
          (std::string(c.variable) == "STILLCAM_FONT" || query.find("bold") != std::string::npos);
      TempFolder tmp;
      ProcessResult result =
          RunStillcam({"STILLCAM_DEVICE=test", setting, "QUERY_STRING=" + query, "TMPDIR=" + tmp.path()});
      if (uses_font) {
        EXPECT_EQ(DescribeFaultPathMismatch(result, "caption"), "") << setting << ", " << query;
      } else {
        // A request without a caption never reads the font.
        EXPECT_EQ(result.exit_status, 0) << setting << ", " << query << ": " << result.err;
        // Without a caption, the bad setting must not matter: the run gives a full picture at the
        // size its query asks for.
        EXPECT_EQ(DescribeResponseMismatch(result.out, width, height), "") << setting << ", " << query;
      }
      EXPECT_TRUE(tmp.Entries().empty()) << setting << ", " << query;
    }
  }
}

TEST(BadFont, FontThatNeverEndsDoesNotHangTheRun) {
  // A FIFO named as the font has no writer: opening it for reading would wait forever.
  TempFolder fonts;
  const std::string fifo = fonts.path() + "/font.ttf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TempFolder tmp;
  RunningStillcam run(
      {"STILLCAM_DEVICE=test", "STILLCAM_FONT=" + fifo, "QUERY_STRING=timestamp", "TMPDIR=" + tmp.path()});
  // The run gets 15 seconds to end. The fault-path checks follow only when it did not hang, since
  // a hung run's output shows nothing of that path.
  ProcessResult result = run.Finish(std::chrono::seconds(15));
  EXPECT_FALSE(run.hung()) << "the run waited on the font for good";
  if (!run.hung()) {
    EXPECT_EQ(DescribeFaultPathMismatch(result, "caption"), "");
    EXPECT_TRUE(tmp.Entries().empty());
  }
}

}  // namespace
