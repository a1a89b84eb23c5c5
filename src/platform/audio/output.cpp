// SPDX-License-Identifier: GPL-3.0-or-later
#include "output.h"

#include <SDL.h>

#include "realtime.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <thread>

namespace audio::detail {

namespace {

using Clock = std::chrono::steady_clock;

class SilentOutput final : public Output {
 public:
  SilentOutput(Core& core, int bufferFrames)
      : core_(core), buffer_(static_cast<size_t>(bufferFrames) * kChannels) {
    thread_ = std::thread([this, bufferFrames] { Run(bufferFrames); });
  }
  ~SilentOutput() override {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
  }
  std::string Name() const override { return "silent"; }

 private:
  // Its own thread: mixes (wait-free) into a buffer allocated and zeroed before the thread
  // started, then sleeps to the next block's absolute time.
  void Run(int frames) noexcept {
    const Clock::time_point start = Clock::now();
    for (int64_t blocks = 1; !stop_.load(std::memory_order_relaxed); ++blocks) {
      core_.Render(buffer_.data(), frames);
      const auto due = std::chrono::duration<double>(double(blocks * frames) / kSampleRate);
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(due));
    }
  }

  Core& core_;
  std::vector<float> buffer_;
  std::atomic<bool> stop_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::thread thread_;
};

// SDL's audio subsystem is counted per process; engines come and go on any thread.
std::mutex sdlMutex;

class SdlDevice final : public Device {
 public:
  // Opens and starts the default device, or leaves `Ok()` false with the reason in `Error()`.
  // Until it is live it plays silence, so a new stream can get past its first, slow callbacks
  // while another output still drives the mixer.
  SdlDevice(Core& core, int bufferFrames) : Device(core, bufferFrames) {
    std::lock_guard lock(sdlMutex);
    // SDL would turn SIGTERM and SIGINT into quit events nobody reads here; the desktop session
    // and a packager expect the program to end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Ostinova 3");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Performance");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error_ = SDL_GetError();
      return;
    }
    initialised_ = true;
    const char* driver = SDL_GetCurrentAudioDriver();
    driver_ = driver != nullptr ? driver : "";
    // These play to no device and keep no true time (the dummy driver runs several percent
    // fast); our own silent output does the same job honestly.
    if (driver_ == "dummy" || driver_ == "disk") {
      error_ = "SDL's \"" + driver_ + "\" driver plays to no device";
      return;
    }
    SDL_AudioSpec want{};
    want.freq = kSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = static_cast<Uint16>(bufferFrames);
    want.callback = &SdlDevice::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      error_ = SDL_GetError();
      return;
    }
    SDL_PauseAudioDevice(device_, 0);
  }

  ~SdlDevice() override {
    std::lock_guard lock(sdlMutex);
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Ok() const override { return device_ != 0; }
  const std::string& Error() const override { return error_; }
  const std::string& Driver() const override { return driver_; }
  // SDL stops a device whose hardware or server has gone away.
  bool Lost() const override { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

 private:
  // Audio thread; wait-free. Mixes straight into SDL's buffer.
  static void Callback(void* user, Uint8* stream, int bytes) noexcept {
    static_cast<SdlDevice*>(user)->Pull(reinterpret_cast<float*>(stream),
                                        bytes / static_cast<int>(sizeof(float) * kChannels));
  }

  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
  std::string driver_;
  std::string error_;
};

// Keeps the performance sounding whatever the device does. The voices live in the Core, so
// whichever output runs next goes on from the same frame. A watcher thread looks every 100 ms
// and moves between these states, one function per move:
//
//   starting          --the device pulls steadily---> playing on device      (HandOver)
//   starting          --lost before it pulled-------> silent with retry      (DeviceLost)
//   playing on device --lost, reopened--------------> playing on device      (DeviceLost)
//   playing on device --lost, none to be had--------> silent with retry      (DeviceLost)
//   silent with retry --every 2 s, a device again---> playing on device      (Retry)
//   playing on device --late callbacks pile up------> enlarging -> playing   (Enlarge, once)
//
// While starting, nothing mixes: the turns of that time wait, stamped with the clock. With no
// device at start-up it plays silently for good, as SDL said there is none.
class DeviceOutput final : public Output {
 public:
  DeviceOutput(Core& core, int bufferFrames, std::function<void(const std::string&)> notice,
               DeviceMaker makeDevice)
      : core_(core),
        bufferFrames_(bufferFrames),
        notice_(std::move(notice)),
        makeDevice_(std::move(makeDevice)) {
    auto device = makeDevice_(core_, bufferFrames_);
    if (device->Ok()) {
      // Until the server pulls, nothing mixed would be heard: the turns of that time keep their
      // distances on the clock and land from the device's first frame on.
      core_.turns.HoldByClock(true);
      device_ = std::move(device);
      state_ = State::Starting;
      starting_.store(true, std::memory_order_release);
    } else {
      Say("no audio device (" + device->Error() + "); playing silently, paced by the clock");
      silent_ = std::make_unique<SilentOutput>(core_, bufferFrames_);
      state_ = State::Silent;
    }
    thread_ = std::thread([this] { Watch(); });
  }

  ~DeviceOutput() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  std::string Name() const override {
    std::lock_guard lock(mutex_);
    return device_ ? device_->Driver() : "silent";
  }
  bool Heard() const noexcept override { return !starting_.load(std::memory_order_acquire); }

 private:
  enum class State { Starting, PlayingOnDevice, SilentWithRetry, Enlarging, Silent };

  static constexpr auto kLook = std::chrono::milliseconds(100);
  static constexpr auto kRetryEvery = std::chrono::seconds(2);
  // Past this many late callbacks within kLateWindow, the device cannot keep up with the block
  // size and it moves to the next larger one, once.
  static constexpr int kLateLimit = 3;
  static constexpr auto kLateWindow = std::chrono::seconds(10);
  static constexpr int kLargerBuffer = 512;
  // A new stream pulls once, then may wait (two seconds on a PulseAudio null sink) before it
  // pulls in step; this many callbacks show that it does.
  static constexpr int64_t kSteadyCallbacks = 4;

  void Watch() {
    while (WaitForNextLook()) {
      switch (state_) {
        case State::Starting:
          if (CurrentDevice()->Lost()) {
            DeviceLost();
          } else if (CurrentDevice()->Callbacks() >= kSteadyCallbacks) {
            HandOver();
          }
          break;
        case State::PlayingOnDevice:
          if (CurrentDevice()->Lost()) {
            DeviceLost();
          } else if (TooLate()) {
            Enlarge();
          }
          break;
        case State::SilentWithRetry:
          if (Clock::now() >= nextRetry_) Retry();
          break;
        case State::Enlarging:  // passed through inside Enlarge
        case State::Silent:
          break;
      }
    }
  }

  // False once the output is being destroyed.
  bool WaitForNextLook() {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, kLook, [this] { return stop_; });
  }

  // starting -> playing on device: the silent output stops after its block, and the device
  // mixes from the very next frame.
  void HandOver() {
    core_.turns.HoldByClock(false);
    CurrentDevice()->GoLive();
    state_ = State::PlayingOnDevice;
    starting_.store(false, std::memory_order_release);
  }

  // starting or playing on device -> playing on device (reopened) or silent with retry.
  void DeviceLost() {
    starting_.store(false, std::memory_order_release);  // whatever comes next is what is heard
    core_.turns.HoldByClock(false);
    const int frames = CurrentDevice()->BufferFrames();
    TakeDevice().reset();
    // Time goes on while another device is sought and starts.
    if (!silent_) silent_ = std::make_unique<SilentOutput>(core_, frames);
    Say("audio device lost; reopening");
    std::string error;
    if (Replace(frames, &error)) {
      Say("audio device reopened (" + Name() + ")");
      return;
    }
    Say("no audio device (" + error + "); playing silently, paced by the clock");
    state_ = State::SilentWithRetry;
    nextRetry_ = Clock::now() + kRetryEvery;
  }

  // silent with retry -> playing on device, or another try later.
  void Retry() {
    std::string error;
    if (Replace(enlarged_ ? kLargerBuffer : bufferFrames_, &error)) {
      Say("audio device back (" + Name() + ")");
    } else {
      nextRetry_ = Clock::now() + kRetryEvery;
    }
  }

  // playing on device -> enlarging -> playing on device with the larger block, for good.
  void Enlarge() {
    state_ = State::Enlarging;
    enlarged_ = true;
    const int from = CurrentDevice()->BufferFrames();
    std::string error;
    if (Replace(kLargerBuffer, &error)) {
      Say("audio device cannot keep up with " + std::to_string(from) + "-frame blocks; now " +
          std::to_string(kLargerBuffer));
    }
    state_ = State::PlayingOnDevice;
  }

  // Whether the device on a small block has been late too often lately.
  bool TooLate() {
    const Device* device = CurrentDevice();
    if (enlarged_ || device->BufferFrames() >= kLargerBuffer) return false;
    const auto now = Clock::now();
    for (const int64_t late = device->Late(); lateSeen_ < late; ++lateSeen_) {
      lateTimes_.push_back(now);
    }
    std::erase_if(lateTimes_, [now](Clock::time_point t) { return now - t > kLateWindow; });
    return static_cast<int>(lateTimes_.size()) >= kLateLimit;
  }

  // Opens a device beside the running output, lets its stream settle, then hands it the
  // mixer: the performance goes on with at most a block's hiccup, never a server's slow start.
  // On success the state is playing on device.
  bool Replace(int bufferFrames, std::string* error) {
    std::unique_ptr<Device> fresh = makeDevice_(core_, bufferFrames);
    if (!fresh->Ok()) {
      *error = fresh->Error();
      return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (fresh->Callbacks() < kSteadyCallbacks && Clock::now() < deadline && !Stopping()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One mixer, one thread: the old output stops mixing before the new one starts.
    silent_.reset();
    std::unique_ptr<Device> old;
    {
      std::lock_guard lock(mutex_);
      old = std::move(device_);
      if (old) old->Retire();
      fresh->GoLive();
      device_ = std::move(fresh);
    }
    if (old && !old->Lost()) {
      // What the old stream has queued still plays while the new one fills up: closed at once,
      // it would take that sound with it and leave a gap of both streams' latency.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    old.reset();
    lateSeen_ = 0;
    state_ = State::PlayingOnDevice;
    return true;
  }

  // The watcher is the only one that changes device_, so it may read it without the lock.
  Device* CurrentDevice() const { return device_.get(); }

  std::unique_ptr<Device> TakeDevice() {
    std::lock_guard lock(mutex_);
    return std::move(device_);
  }

  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  void Say(const std::string& line) {
    if (notice_) notice_(line);
  }

  Core& core_;
  const int bufferFrames_;
  std::function<void(const std::string&)> notice_;
  DeviceMaker makeDevice_;
  std::unique_ptr<Output> silent_;  // the watcher's after construction
  std::atomic<bool> starting_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);

  // The watcher's own.
  State state_ = State::Silent;
  bool enlarged_ = false;
  Clock::time_point nextRetry_{};
  std::vector<Clock::time_point> lateTimes_;
  int64_t lateSeen_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::unique_ptr<Device> device_;  // replaced only by the watcher, read by others under mutex_
  std::thread thread_;
};

}  // namespace

Device::Device(Core& core, int bufferFrames)
    : core_(core),
      bufferFrames_(bufferFrames),
      periodNs_(int64_t{1'000'000'000} * bufferFrames / kSampleRate) {}

void Device::Pull(float* out, int frames) noexcept {
  const int64_t now = Clock::now().time_since_epoch().count();
  // The first second of a stream is left alone: servers start streams unevenly.
  if (callbacks_.load(std::memory_order_relaxed) * bufferFrames_ > kSampleRate &&
      now - lastCallbackNs_ > periodNs_ * 5 / 2) {
    late_.fetch_add(1, std::memory_order_relaxed);
  }
  lastCallbackNs_ = now;
  callbacks_.fetch_add(1, std::memory_order_relaxed);
  // During a handover the old device may still be inside its last block when the new one
  // begins: whichever comes second plays that one block silent rather than mix beside it.
  if (!live_.load(std::memory_order_acquire) ||
      core_.handover.exchange(true, std::memory_order_acquire)) {
    std::fill_n(out, 2 * frames, 0.0f);
    return;
  }
  core_.Render(out, frames);
  core_.handover.store(false, std::memory_order_release);
  // A device that takes over mid-sound would step from its own silence into it: it fades in.
  for (int i = 0; i < frames && fadedIn_ < kRampFrames; ++i, ++fadedIn_) {
    const float gain = static_cast<float>(fadedIn_) / kRampFrames;
    out[2 * i] *= gain;
    out[2 * i + 1] *= gain;
  }
}

void Core::Sweep() {
  std::erase_if(voices, [](const std::unique_ptr<Voice>& voice) { return voice->Released(); });
}

std::unique_ptr<Output> MakeSilentOutput(Core& core, int bufferFrames) {
  return std::make_unique<SilentOutput>(core, bufferFrames);
}

std::unique_ptr<Output> MakeDeviceOutput(Core& core, int bufferFrames,
                                         std::function<void(const std::string&)> notice,
                                         DeviceMaker makeDevice) {
  if (!makeDevice) {
    makeDevice = [](Core& c, int frames) { return std::make_unique<SdlDevice>(c, frames); };
  }
  return std::make_unique<DeviceOutput>(core, bufferFrames, std::move(notice),
                                        std::move(makeDevice));
}

}  // namespace audio::detail

#if defined(__SANITIZE_ADDRESS__)
// SDL's PulseAudio hot-plug thread leaves one libpulse operation unfreed at exit; without this
// every sanitised run that reaches a sound server would end in a leak report that is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
#endif
