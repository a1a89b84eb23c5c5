#include "output.h"

#include <SDL.h>

#include <chrono>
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
  void Run(int frames) {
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
  std::thread thread_;
};

// SDL's audio subsystem is counted per process; engines come and go on any thread.
std::mutex sdlMutex;

class SdlDevice {
 public:
  // Opens and starts the default device, or leaves `Ok()` false with the reason in `Error()`.
  SdlDevice(Core& core, int bufferFrames) : core_(core) {
    std::lock_guard lock(sdlMutex);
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

  ~SdlDevice() {
    std::lock_guard lock(sdlMutex);
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Ok() const { return device_ != 0; }
  const std::string& Error() const { return error_; }
  const std::string& Driver() const { return driver_; }
  // SDL stops a device whose hardware or server has gone away.
  bool Lost() const { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

 private:
  static void Callback(void* self, Uint8* stream, int bytes) {
    static_cast<SdlDevice*>(self)->core_.Render(reinterpret_cast<float*>(stream),
                                                bytes / static_cast<int>(sizeof(float) * kChannels));
  }

  Core& core_;
  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
  std::string driver_;
  std::string error_;
};

class DeviceOutput final : public Output {
 public:
  DeviceOutput(Core& core, int bufferFrames, std::function<void(const std::string&)> notice)
      : core_(core), bufferFrames_(bufferFrames), notice_(std::move(notice)) {
    if (!TryDevice()) {
      Say("no audio device (" + lastError_ + "); playing silently, paced by the clock");
      silent_ = std::make_unique<SilentOutput>(core_, bufferFrames_);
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

 private:
  bool TryDevice() {
    auto device = std::make_unique<SdlDevice>(core_, bufferFrames_);
    if (!device->Ok()) {
      lastError_ = device->Error();
      return false;
    }
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
    return true;
  }

  void Say(const std::string& line) {
    if (notice_) notice_(line);
  }

  // Keeps the performance sounding through a lost device: the voices live in the Core, so
  // whichever output runs next goes on from the same frame.
  void Watch() {
    bool retry = false;
    Clock::time_point nextRetry{};
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
      if (device_ && device_->Lost()) {
        std::unique_ptr<SdlDevice> lost = std::move(device_);
        lock.unlock();
        lost.reset();
        Say("audio device lost; reopening");
        if (TryDevice()) {
          Say("audio device reopened (" + Name() + ")");
        } else {
          silent_ = std::make_unique<SilentOutput>(core_, bufferFrames_);
          Say("no audio device (" + lastError_ + "); playing silently, paced by the clock");
          retry = true;
          nextRetry = Clock::now() + std::chrono::seconds(2);
        }
        lock.lock();
      } else if (retry && !device_ && Clock::now() >= nextRetry) {
        lock.unlock();
        // The silent output must stop before the device's first callback: one mixer, one thread.
        std::unique_ptr<Output> silent = std::move(silent_);
        silent.reset();
        if (TryDevice()) {
          retry = false;
          Say("audio device back (" + Name() + ")");
        } else {
          silent_ = std::make_unique<SilentOutput>(core_, bufferFrames_);
          nextRetry = Clock::now() + std::chrono::seconds(2);
        }
        lock.lock();
      }
    }
  }

  Core& core_;
  const int bufferFrames_;
  std::function<void(const std::string&)> notice_;
  std::string lastError_;
  std::unique_ptr<Output> silent_;  // watcher thread only, after construction

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::unique_ptr<SdlDevice> device_;
  std::thread thread_;
};

}  // namespace

void Core::Sweep() {
  std::erase_if(voices, [](const std::unique_ptr<Voice>& voice) { return voice->Released(); });
}

std::unique_ptr<Output> MakeSilentOutput(Core& core, int bufferFrames) {
  return std::make_unique<SilentOutput>(core, bufferFrames);
}

std::unique_ptr<Output> MakeDeviceOutput(Core& core, int bufferFrames,
                                         std::function<void(const std::string&)> notice) {
  return std::make_unique<DeviceOutput>(core, bufferFrames, std::move(notice));
}

}  // namespace audio::detail
