/*
 * Passes the five capture-window operations to whichever FrameSource is connected.
 * CreateCaptureWindow only checks and records the shape. CapDriverConnect chooses a source by
 * index and must come first: the format, grab, save and disconnect calls fail with "no driver
 * connected" until it succeeds. Each failure's reason ends up in window.failure, written either
 * here or by the source itself.
 */
#include "capture/video_capture.h"

#include <string_view>

#include "capture/file_source.h"
#include "capture/test_source.h"

namespace {

// Lets each guard record its reason and return false in one statement.
bool ReportWindowFailure(CaptureWindow& window, std::string why) {
  window.failure = std::move(why);
  return false;
}

std::unique_ptr<FrameSource> ConnectNamed(CaptureWindow& window, const std::string& name) {
  if (name == "test") return std::make_unique<TestSource>(window.failure, window.drivers.keep_streaming);
  constexpr std::string_view kFilePrefix = "file:";
  if (name.starts_with(kFilePrefix)) {
    // The path is the name after the prefix, so "file:/tmp/a.bmp" opens "/tmp/a.bmp".
    auto source = std::make_unique<FileSource>(name.substr(kFilePrefix.size()), window.failure);
    if (source->Connect()) return source;
    return nullptr;  // the source said why
  }
  // Any other name goes to the system's own naming, which writes its own failure for names it does
  // not know.
  return ConnectNamedSystemDriver(window, name);
}

}  // namespace

std::unique_ptr<CaptureWindow> CreateCaptureWindow(const char* name, uint32_t style, int x, int y, int width,
                                                   int height, WindowHandle parent, int id,
                                                   CaptureDrivers drivers) {
  // Nothing is connected yet; only size and parent decide whether a window is made.
  if (width <= 0 || height <= 0 || parent == 0) return nullptr;
  return std::make_unique<CaptureWindow>(CaptureWindowShape{name, style, x, y, width, height, parent, id},
                                         std::move(drivers));
}

bool CapDriverConnect(CaptureWindow& window, int driver_index) {
  // A second connect is refused instead of replacing the driver.
  if (window.driver) return ReportWindowFailure(window, "a driver is already connected");
  const CaptureDrivers& drivers = window.drivers;
  if (driver_index == 0) {
    window.driver = std::make_unique<TestSource>(window.failure, drivers.keep_streaming);
  } else if (driver_index == 1 && drivers.driver_1) {
    window.driver = ConnectNamed(window, *drivers.driver_1);
  } else if (driver_index > 0) {
    window.driver = ConnectSystemDriver(window, driver_index);
  } else {
    return ReportWindowFailure(window, "no capture driver " + std::to_string(driver_index));
  }
  // A failed source leaves driver null, its reason already in failure.
  return window.driver != nullptr;
}

bool CapSetVideoFormat(CaptureWindow& window, const BitmapInfoHeader& format) {
  if (!window.driver) return ReportWindowFailure(window, "no driver connected");
  window.driver->SetFormat(format);
  return true;
}

bool CapGrabFrame(CaptureWindow& window) {
  if (!window.driver) return ReportWindowFailure(window, "no driver connected");
  return window.driver->Grab();
}

bool CapFileSaveDib(CaptureWindow& window, const char* path) {
  if (!window.driver) return ReportWindowFailure(window, "no driver connected");
  return window.driver->SaveFrame(path);
}

bool CapDriverDisconnect(CaptureWindow& window) {
  if (!window.driver) return ReportWindowFailure(window, "no driver connected");
  // Once the driver is cleared, a later CapDriverConnect can succeed.
  window.driver.reset();
  return true;
}
