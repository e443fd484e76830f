// The share folder: who may use it, what a waiting request may be answered with, and what is kept.
#include "cgi/picture_share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/process_runner.h"

namespace {

namespace fs = std::filesystem;

// At 5'000'000'000 the value is past the 32-bit range, so it needs int64_t; the tests move it by 1
// to probe the comparison with a request's start.
constexpr int64_t kFrameTime = 5'000'000'000;

// A picture file as the run leaves it, open for reading.
class PictureFile {
 public:
  // Writes the bytes to folder/picture.jpg and opens that file at offset 0, which is where Publish
  // starts reading.
  PictureFile(const TempFolder& folder, const std::string& bytes) : path_(folder.path() + "/picture.jpg") {
    WriteFileBytes(path_, bytes);
    fd_ = UniqueFd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  }
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  // Owns the descriptor, which is closed when the PictureFile goes.
  UniqueFd fd_;
};

// The rest of a descriptor's file from where it stands.
std::string Rest(const UniqueFd& fd) {
  std::string bytes;
  char block[4096];
  // Reads blocks until read returns 0 at the end or -1 on an error; either one ends the loop.
  for (long count; (count = read(fd.get(), block, sizeof block)) > 0;)
    bytes.append(block, static_cast<size_t>(count));
  return bytes;
}

// The height is width * 3 / 4, so 640 gives 480 and 320 gives 240; the device and the look stay
// fixed, so only the size and the caption vary.
std::string Key(int width, bool caption = false) {
  SnapshotOptions options;
  options.frame_width = width;
  options.frame_height = width * 3 / 4;
  options.caption = caption;
  return ShareKey("/dev/video0", options, PictureLook{});
}

TEST(PictureShare, AWaitingRequestGetsTheWholePictureOfAFrameTakenAfterItStarted) {
  TempFolder work;
  const std::string folder = work.path() + "/share";
  PictureShare share(folder, false);
  // The explicit length of 20 keeps the embedded NUL and the bytes after it, which a plain C
  // string would cut off.
  const std::string jpeg =
      std::string("\xFF\xD8 picture \n\r\x1A\0 bytes", 20) + std::string(40000, 'x') + "\xFF\xD9";
  PictureFile picture(work, jpeg);
  share.Publish(Key(640), kFrameTime, picture.fd());

  // The request started one unit before the frame, so the frame counts as taken after it.
  UniqueFd found = share.Find(Key(640), kFrameTime - 1);
  ASSERT_TRUE(found.valid()) << share.problem();
  EXPECT_TRUE(Rest(found) == jpeg);
  // Made for this user alone, holding the one picture.
  struct stat facts {};
  ASSERT_EQ(stat(folder.c_str(), &facts), 0);
  // Masking with 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0700.
  EXPECT_EQ(facts.st_mode & 07777, 0700u);
  EXPECT_EQ(facts.st_uid, geteuid());
  // rfind(..., 0) == 0 tests for a prefix: the first entry is a picture file.
  EXPECT_EQ(fs::directory_iterator(folder)->path().filename().string().rfind("picture-", 0), 0u);
}

TEST(PictureShare, OnlyTheSameChoicesAndALaterFrameAnswer) {
  TempFolder work;
  PictureShare share(work.path() + "/share", false);
  PictureFile picture(work, "\xFF\xD8 a picture \xFF\xD9");
  share.Publish(Key(640), kFrameTime, picture.fd());

  SnapshotOptions bold;
  bold.frame_width = 640;
  bold.frame_height = 480;
  bold.caption = bold.bold = true;
  const struct {
    const char* name;
    std::string key;
    int64_t started;
    bool answered;
  } cases[] = {
      {"same choices, frame after the start", Key(640), kFrameTime - 1, true},
      {"frame taken as the request started", Key(640), kFrameTime, false},
      {"frame taken before the request started", Key(640), kFrameTime + 1, false},
      {"another size", Key(320), 0, false},
      {"with a caption", Key(640, true), 0, false},
      {"in bold", ShareKey("/dev/video0", bold, PictureLook{}), 0, false},
      {"another camera", ShareKey("/dev/video1", SnapshotOptions{640, 480, false, false}, PictureLook{}), 0,
       false},
  };
  // Every case asks the one share that holds a single 640 picture at kFrameTime; the mismatched
  // keys use start 0, so they fail on the key alone and not on time.
  for (const auto& c : cases) EXPECT_EQ(share.Find(c.key, c.started).valid(), c.answered) << c.name;
}

TEST(PictureShare, LookingMakesNothing) {
  TempFolder work;
  PictureShare share(work.path() + "/share", false);
  // The share folder does not exist yet: the lookup finds nothing, creates nothing and records no
  // problem.
  EXPECT_FALSE(share.Find(Key(640), 0).valid());
  EXPECT_TRUE(work.Entries().empty());
  EXPECT_EQ(share.problem(), "");
  // Made by another run meanwhile: found on the next look.
  PictureShare other(work.path() + "/share", false);
  PictureFile picture(work, "picture");
  other.Publish(Key(640), kFrameTime, picture.fd());
  EXPECT_TRUE(share.Find(Key(640), 0).valid());
}

TEST(PictureShare, KeysTellFontsApartOnlyWhenACaptionIsDrawn) {
  SnapshotOptions plain{640, 480, false, false};
  SnapshotOptions caption{640, 480, true, false};
  auto key = [](const SnapshotOptions& options, const char* font, const char* bold_font) {
    return ShareKey("/dev/video0", options,
                    PictureLook{{font, bold_font}, FrameFlip::kNone, FrameRotation::kNone, {}});
  };
  // Without a caption the font takes no part in the key, but with one it does, and a font in the
  // bold slot differs from the same font in the regular slot.
  EXPECT_EQ(key(plain, "a.ttf", ""), key(plain, "b.ttf", ""));
  EXPECT_NE(key(caption, "a.ttf", ""), key(caption, "b.ttf", ""));
  EXPECT_NE(key(caption, "", "a.ttf"), key(caption, "a.ttf", ""));
}

// Two deployments that share a camera but flip, turn or set its controls otherwise never answer with
// each other's pictures.
TEST(PictureShare, KeysTellFlipsTurnsAndControlsApart) {
  const SnapshotOptions options{640, 480, true, false};
  const std::vector<PictureLook> looks = {
      {{}, FrameFlip::kNone, FrameRotation::kNone, {}},
      {{}, FrameFlip::kHorizontal, FrameRotation::kNone, {}},
      {{}, FrameFlip::kVertical, FrameRotation::kNone, {}},
      {{}, FrameFlip::kNone, FrameRotation::k90, {}},
      {{}, FrameFlip::kNone, FrameRotation::k180, {}},
      {{}, FrameFlip::kNone, FrameRotation::k270, {}},
      {{}, FrameFlip::kNone, FrameRotation::kNone, {{"brightness", 10}}},
      {{}, FrameFlip::kNone, FrameRotation::kNone, {{"brightness", 10}, {"contrast", 1}}},
  };
  // Compares every pair once: eight looks give 28 pairs.
  for (size_t i = 0; i < looks.size(); ++i)
    for (size_t j = i + 1; j < looks.size(); ++j)
      EXPECT_NE(ShareKey("/dev/video0", options, looks[i]), ShareKey("/dev/video0", options, looks[j]))
          << i << " ~ " << j;
}

TEST(PictureShare, ANewPictureReplacesTheOldOneAndNothingElseIsLeft) {
  TempFolder work;
  const std::string folder = work.path() + "/share";
  PictureShare share(folder, false);
  PictureFile first(work, "first picture");
  share.Publish(Key(640), kFrameTime, first.fd());
  PictureFile second(work, "second picture");
  share.Publish(Key(640), kFrameTime + 40'000'000, second.fd());
  PictureFile other_size(work, "medium picture");
  share.Publish(Key(320), kFrameTime, other_size.fd());

  // Starting at kFrameTime, only the second picture, taken 40'000'000 later, could answer, so
  // getting its bytes also shows that the newer time was kept.
  UniqueFd found = share.Find(Key(640), kFrameTime);
  ASSERT_TRUE(found.valid());
  EXPECT_EQ(Rest(found), "second picture");
  size_t files = 0;
  // Counts regular files only: one for the 640 key and one for the 320 key.
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u) << "one file per size";
}

TEST(PictureShare, ACutOrForeignFileAnswersNothing) {
  TempFolder work;
  const std::string folder = work.path() + "/share";
  PictureShare share(folder, false);
  PictureFile picture(work, std::string(5000, 'p'));
  share.Publish(Key(640), kFrameTime, picture.fd());
  // After a single Publish, the only entry is the kept picture.
  const fs::path kept = fs::directory_iterator(folder)->path();
  const std::string whole = ReadFileBytes(kept);

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() - 1)},
      {"one byte too many", whole + "x"},
      {"only the head", whole.substr(0, 64)},
      {"empty", ""},
      {"something else", std::string(whole.size(), 'z')},
  };
  for (const auto& c : cases) {
    // Rewrites the kept file in place; a file one byte over, and a same-sized file of other bytes,
    // must also fail, so a matching length alone is not enough.
    WriteFileBytes(kept, c.bytes);
    EXPECT_FALSE(share.Find(Key(640), 0).valid()) << c.name;
  }
}

struct FolderCase {
  const char* name;
  // Prepares the folder path before the share is built; problem is a substring that
  // share.problem() must contain.
  std::function<void(const std::string& folder, const TempFolder& work)> make;
  const char* problem;
};

TEST(PictureShare, AFolderOthersCouldReachIsNotUsed) {
  const FolderCase cases[] = {
      {"a symlink to a good folder",
       [](const std::string& folder, const TempFolder& work) {
         fs::create_directory(work.path() + "/elsewhere");
         // The target is mode 0700 and owned by this user, so the link being a symlink is the only
         // reason left to refuse it.
         fs::permissions(work.path() + "/elsewhere", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(work.path() + "/elsewhere", folder);
       },
       "is a symlink"},
      {"a file", [](const std::string& folder, const TempFolder&) { WriteFileBytes(folder, "x"); },
       "is not a folder"},
      {"open to the group and others",
       [](const std::string& folder, const TempFolder&) {
         fs::create_directory(folder);
         fs::permissions(folder,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                         fs::perm_options::replace);
       },
       "mode 0755 lets others in"},
      {"writable by the group",
       [](const std::string& folder, const TempFolder&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_write, fs::perm_options::replace);
       },
       "mode 0720 lets others in"},
  };
  for (const FolderCase& c : cases) {
    // Each case gets a fresh TempFolder, so no case sees another's folder.
    TempFolder work;
    const std::string folder = work.path() + "/share";
    c.make(folder, work);
    PictureShare share(folder, false);
    PictureFile picture(work, "picture");
    share.Publish(Key(640), kFrameTime, picture.fd());
    EXPECT_FALSE(share.Find(Key(640), 0).valid()) << c.name;
    EXPECT_NE(share.problem().find(c.problem), std::string::npos) << c.name << ": " << share.problem();
    const std::string elsewhere = work.path() + "/elsewhere";
    // Only the symlink case makes elsewhere; it must stay empty, so nothing was published through
    // the link.
    if (fs::exists(elsewhere)) {
      EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name << ": written through the symlink";
    }
  }
}

TEST(PictureShare, AFolderOfAnotherUserIsNotUsed) {
  // Handing a folder to another user with chown needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  TempFolder work;
  const std::string folder = work.path() + "/share";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  PictureShare share(folder, false);
  PictureFile picture(work, "picture");
  share.Publish(Key(640), kFrameTime, picture.fd());
  EXPECT_FALSE(share.Find(Key(640), 0).valid());
  EXPECT_NE(share.problem().find("belongs to user 65534"), std::string::npos) << share.problem();
  // Nothing was written into the other user's folder either.
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace

namespace {

// Notes (a camera kept warm): what is written is read back whole, a held note says its writer lives
// until the writer lets go, and anything else under the name reads as no note.
TEST(PictureShare, NotesComeBackWholeAndSayWhetherTheirWriterLives) {
  TempFolder work;
  const std::string folder = work.path() + "/share";
  PictureShare share(folder, false);
  // Reading a note before anything exists gives empty fields.
  EXPECT_TRUE(share.ReadNote("lingering").empty());
  // The values include a space, a colon, a newline and an empty string, to check that they come
  // back exactly as written.
  const PictureShare::NoteFields fields = {
      {"device", "/dev/v4l/by-id/a b:c\n"}, {"width", "640"}, {"empty", ""}};
  UniqueFd held;
  // Passing held keeps a descriptor on the note; while it is open, ReadNote reports that the
  // writer lives.
  ASSERT_TRUE(share.WriteNote("lingering", fields, &held));
  bool lives = false;
  EXPECT_EQ(share.ReadNote("lingering", &lives), fields);
  EXPECT_TRUE(lives);
  // Assigning an empty UniqueFd closes the held descriptor: the fields still read back, but the
  // writer no longer counts as living.
  held = UniqueFd();
  EXPECT_EQ(share.ReadNote("lingering", &lives), fields);
  EXPECT_FALSE(lives) << "a note nobody holds";

  ASSERT_TRUE(share.WriteNote("wish", {{"started", "12"}}));
  EXPECT_EQ(share.ReadNote("wish"), (PictureShare::NoteFields{{"started", "12"}}));
  // Each of these contents, written under the note's name, including an empty file, must read as
  // no note rather than as part of one.
  for (const std::string& foreign : {std::string("boot 3:abc\nstarted 2:12\n"), std::string("started 9:12\n"),
                                     std::string("garbage"), std::string()}) {
    WriteFileBytes(folder + "/wish", foreign);
    EXPECT_TRUE(share.ReadNote("wish").empty()) << foreign;
  }
  share.RemoveNote("lingering");
  // After RemoveNote, work holds only the share folder, and the folder holds only the note wish,
  // with no leftover temporary files.
  EXPECT_EQ(work.Entries(), std::vector<std::string>{"share"});
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(folder)) kept.push_back(entry.path().filename());
  EXPECT_EQ(kept, std::vector<std::string>{"wish"}) << "only the notes and pictures under their names";
}

}  // namespace
