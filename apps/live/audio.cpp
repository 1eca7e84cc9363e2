#include "live/audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "maui/maui.h"

namespace live {

namespace {

constexpr int Channels = 2;
constexpr Uint16 DeviceFrames = 1024;  // about 23 ms a period, two periods buffered
// The clock runs flat out through stretches without an idle (an instrument
// download), rendering ahead of real time; the ring holds such a lead.
constexpr size_t RingFrames = size_t(maui::OutputRate) * 30;

struct Ring {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int16_t> samples = std::vector<int16_t>(RingFrames * Channels);
    size_t readPosition = 0;  // in samples
    size_t filled = 0;        // in samples
    bool ending = false;      // no more frames will come
    bool closing = false;     // the device is being closed: the callback must not wait
    bool drained = false;     // the callback has handed out the last frame
};

SDL_AudioDeviceID device = 0;
Ring* ring = nullptr;
std::vector<int16_t> pending;
static_assert(MaxVolume == SDL_MIX_MAXVOLUME);
std::atomic<int> volume{MaxVolume};
std::vector<int16_t> unscaled;  // the callback's frames before the volume

// The device's thread. Waits for frames instead of playing silence in their
// place: a late frame is a glitch in time on a real device, but never a
// change of the audio itself.
void SDLCALL feed(void*, Uint8* stream, int length) {
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    const size_t wanted = size_t(length) / sizeof(int16_t);
    std::unique_lock<std::mutex> guard(ring->lock);
    ring->changed.wait(guard,
                       [&] { return ring->filled >= wanted || ring->ending || ring->closing; });
    const size_t taken = std::min(wanted, ring->filled);
    const size_t capacity = ring->samples.size();
    const int level = volume.load(std::memory_order_relaxed);
    // SDL's mixer scales by level / MaxVolume onto silence; at MaxVolume the
    // frames pass unchanged, so they need no copy, and above it they are
    // amplified in place (SDL's volume goes no higher).
    int16_t* copy = level >= MaxVolume || unscaled.size() < wanted ? out : unscaled.data();
    for (size_t i = 0; i < taken; ++i) copy[i] = ring->samples[(ring->readPosition + i) % capacity];
    std::fill(copy + taken, copy + wanted, int16_t(0));
    if (level > MaxVolume) {
        for (size_t i = 0; i < wanted; ++i)
            out[i] = int16_t(std::clamp(int32_t(out[i]) * level / MaxVolume, -32768, 32767));
    } else if (copy != out) {
        std::fill(out, out + wanted, int16_t(0));
        SDL_MixAudioFormat(stream, reinterpret_cast<const Uint8*>(copy), AUDIO_S16SYS,
                           Uint32(wanted * sizeof(int16_t)), level);
    }
    ring->readPosition = (ring->readPosition + taken) % capacity;
    ring->filled -= taken;
    if (ring->ending && ring->filled == 0 && !ring->drained) {
        ring->drained = true;
        ring->changed.notify_all();
    }
}

// Sound libraries tried on the way to a device write their complaints to
// standard error, where they would land in the middle of the screen; the
// reason that counts comes back from SDL_GetError.
struct QuietErrors {
    int saved = dup(STDERR_FILENO);
    QuietErrors() {
        const int null = open("/dev/null", O_WRONLY);
        if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietErrors() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

}  // namespace

bool startAudio(std::string& error) {
    QuietErrors quiet;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = int(maui::OutputRate);
    want.format = AUDIO_S16SYS;
    want.channels = Channels;
    want.samples = DeviceFrames;
    want.callback = feed;
    ring = new Ring;
    SDL_AudioSpec have{};
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        error = SDL_GetError();
        delete ring;
        ring = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    pending.reserve(size_t(maui::OutputRate) * Channels / 10);
    unscaled.assign(size_t(have.samples) * have.channels, 0);
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void setVolume(int level) { volume = std::clamp(level, 0, MaxLevel); }

void takeAudio(const int16_t* frames, size_t count) {
    if (device == 0) return;
    pending.insert(pending.end(), frames, frames + count * Channels);
}

void pumpAudio() {
    if (device == 0 || pending.empty()) return;
    {
        std::lock_guard<std::mutex> guard(ring->lock);
        const size_t capacity = ring->samples.size();
        // Only a device that has stopped taking frames lets the ring fill up;
        // what does not fit then is lost.
        const size_t room = capacity - ring->filled;
        const size_t count = std::min(room, pending.size());
        size_t write = (ring->readPosition + ring->filled) % capacity;
        for (size_t i = 0; i < count; ++i) {
            ring->samples[write] = pending[i];
            if (++write == capacity) write = 0;
        }
        ring->filled += count;
    }
    ring->changed.notify_all();
    pending.clear();
}

void dropAudio() {
    pending.clear();
    if (device == 0) return;
    std::lock_guard<std::mutex> guard(ring->lock);
    ring->filled = 0;
}

void finishAudio() {
    if (device == 0) return;
    pumpAudio();
    {
        std::unique_lock<std::mutex> guard(ring->lock);
        ring->ending = true;
        ring->changed.notify_all();
        const auto playing =
            std::chrono::milliseconds(1000 + ring->filled / Channels * 1000 / maui::OutputRate);
        ring->changed.wait_for(guard, playing, [] { return ring->drained; });
    }
    // The last period is still in the device's buffer when the callback has
    // handed it over.
    SDL_Delay(Uint32(2 * DeviceFrames * 1000 / maui::OutputRate));
    {
        std::lock_guard<std::mutex> guard(ring->lock);
        ring->closing = true;
    }
    ring->changed.notify_all();
    SDL_CloseAudioDevice(device);
    device = 0;
    delete ring;
    ring = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace live
