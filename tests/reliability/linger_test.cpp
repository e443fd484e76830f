// A camera kept warm (STILLCAM_LINGER), with the test source standing in for the camera as a
// deployment can try it before the camera is there: real processes of the built binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/jpeg_decode.h"
#include "tests/support/lingering.h"
#include "tests/support/process_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

bool GoneWithin(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  while (ProcessLives(pid) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !ProcessLives(pid);
}

class Linger : public testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : started_)
      if (ProcessLives(pid)) kill(pid, SIGKILL);
    for (pid_t pid : started_) GoneWithin(pid, std::chrono::seconds(10));
  }

  std::string Share() const { return tmp_.path() + "/stillcam-share-" + std::to_string(geteuid()); }

  std::vector<std::string> Env(const std::string& query, const std::string& linger,
                               const std::string& device = "test") const {
    std::vector<std::string> env{"QUERY_STRING=" + query, "TMPDIR=" + tmp_.path(),
                                 "STILLCAM_LINGER=" + linger};
    if (!device.empty()) env.push_back("STILLCAM_DEVICE=" + device);
    return env;
  }

  // The process the lingering note names, remembered so that the test ends it.
  pid_t Lingering() {
    const pid_t pid = AwaitLingeringProcess(Share());
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  static DecodedJpeg Answer(const ProcessResult& run) {
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return DecodeJpeg(run.out.substr(std::min<size_t>(run.out.size(), 25)));
  }

  TempFolder tmp_;
  std::vector<pid_t> started_;
};

// What a web server's request gives the program: stdout and stderr pipes, and here one more pipe
// left open without close-on-exec, as a careless server leaves one. All three reach their end while
// the lingering process lives: nobody waits for it.
TEST_F(Linger, TheAnswerEndsWhileTheLingeringProcessLivesAndItHoldsNothingOfTheRequest) {
  int out[2], err[2], extra[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(extra, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, extra[1], 7);  // a copy without close-on-exec
  std::vector<std::string> env = Env("", "30");
  std::vector<char*> envp;
  for (std::string& variable : env) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char program[] = STILLCAM_BINARY;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, STILLCAM_BINARY, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  close(extra[1]);

  std::string answer, said;
  pollfd ends[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {extra[0], POLLIN, 0}};
  std::string* sinks[3] = {&answer, &said, &said};
  for (int open = 3; open > 0;) {
    ASSERT_GT(poll(ends, 3, 60000), 0) << "a pipe of the request is still held";
    for (int i = 0; i < 3; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t count = read(ends[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(count));
      } else {
        close(ends[i].fd);
        ends[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said, "");
  EXPECT_TRUE(DecodeJpeg(answer.substr(std::min<size_t>(answer.size(), 25))).ok);

  const pid_t lingering = Lingering();
  ASSERT_TRUE(ProcessLives(lingering)) << "no process keeps the camera warm";
  EXPECT_NE(lingering, pid);
  // Its own session: a server's signal to the request's process group does not reach it.
  EXPECT_EQ(getsid(lingering), lingering);
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(lingering) + "/fd")) {
    const std::string target = fs::read_symlink(fd.path()).string();
    EXPECT_FALSE(target.starts_with("pipe:") || target.starts_with("socket:"))
        << "descriptor " << fd.path().filename() << ": " << target;
  }
}

TEST_F(Linger, ARequestForTheSameSizeIsAnsweredByTheLingeringProcessCaptionedAsItAsks) {
  DecodedJpeg first = Answer(RunStillcam(Env("medium", "30")));
  ASSERT_TRUE(first.ok) << first.error;
  const pid_t lingering = Lingering();
  ASSERT_TRUE(ProcessLives(lingering));

  std::vector<std::string> answers;
  for (const char* query : {"medium&timestamp", "medium&boldtimestamp", "medium"}) {
    SCOPED_TRACE(query);
    const int64_t launched = MonotonicMs();
    const ProcessResult run = RunStillcam(Env(query, "30"));
    DecodedJpeg picture = Answer(run);
    ASSERT_TRUE(picture.ok) << picture.error;
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    // The same process answered, with a frame taken after the request started.
    EXPECT_EQ(Lingering(), lingering);
    EXPECT_GE(LentFrameTakenMs(Share()), launched);
    answers.push_back(run.out);
  }
  EXPECT_NE(answers[0], answers[1]) << "the bold caption is the regular one";
  EXPECT_NE(answers[0], answers[2]) << "a caption nobody asked for";
  EXPECT_TRUE(ProcessLives(lingering));
}

// Another size, another camera (the first camera, which this machine lacks), or other controls to set
// on the camera: the lingering process stops, and the request is served as without it, at its own
// size.
TEST_F(Linger, AnotherSizeCameraOrControlsStopTheLingeringProcess) {
  const struct {
    const char* query;
    const char* device;
    const char* controls;
    int width;  // 0: no picture (no camera)
  } cases[] = {{"large", "test", "", 640}, {"medium", "", "", 0}, {"medium", "test", "brightness=10", 320}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " from " + c.device + " with " + c.controls);
    ASSERT_EQ(RunStillcam(Env("medium", "30")).exit_status, 0);
    const pid_t lingering = Lingering();
    ASSERT_TRUE(ProcessLives(lingering));
    std::vector<std::string> env = Env(c.query, "0", c.device);
    if (*c.controls != '\0') env.push_back(std::string("STILLCAM_CONTROLS=") + c.controls);
    const ProcessResult other = RunStillcam(env);
    EXPECT_EQ(other.exit_status, 0) << other.err;
    if (c.width != 0) {
      DecodedJpeg picture = Answer(other);
      EXPECT_EQ(picture.width, c.width);
    } else {
      EXPECT_EQ(other.out, "");
    }
    EXPECT_TRUE(GoneWithin(lingering, std::chrono::seconds(10)));
  }
}

TEST_F(Linger, AfterTheWindowNothingIsLeftButTheShareFolder) {
  ASSERT_EQ(RunStillcam(Env("", "1")).exit_status, 0);
  const pid_t lingering = Lingering();
  ASSERT_TRUE(ProcessLives(lingering));
  EXPECT_TRUE(GoneWithin(lingering, std::chrono::seconds(10)));
  EXPECT_EQ(tmp_.Entries(), std::vector<std::string>{"stillcam-share-" + std::to_string(geteuid())});
  EXPECT_FALSE(fs::exists(Share() + "/lingering"));
}

TEST_F(Linger, AKilledLingeringProcessLosesNothing) {
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_EQ(RunStillcam(Env("medium", "30")).exit_status, 0);
    const pid_t lingering = Lingering();
    ASSERT_TRUE(ProcessLives(lingering));
    kill(lingering, signal);
    ASSERT_TRUE(GoneWithin(lingering, std::chrono::seconds(10)));
    // Captured cold: the request keeps the camera warm itself, in a process of its own.
    DecodedJpeg picture = Answer(RunStillcam(Env("medium&timestamp", "30")));
    EXPECT_TRUE(picture.ok) << picture.error;
    const pid_t next = Lingering();
    EXPECT_NE(next, lingering);
    EXPECT_TRUE(ProcessLives(next));
    kill(next, SIGKILL);
    ASSERT_TRUE(GoneWithin(next, std::chrono::seconds(10)));
  }
}

}  // namespace
