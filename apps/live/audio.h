// The card's audio on the host's sound device: frames handed over by the
// card as the clock advances go through a ring to the device's callback.
// Nothing is dropped or padded while the run goes on, so the device gets
// exactly the frames a render of the same run writes; only a seek drops
// what was not yet played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace live {

// Opens the default device (44,100 Hz, 16-bit stereo, about 50 ms of
// buffer) and starts it. False with the reason in error when there is none.
bool startAudio(std::string& error);

// The output volume, 0 (silent) to MaxVolume (the card's frames as they
// are), linear, as SDL's mixer scales; above, up to MaxLevel, the frames
// are amplified and saturate at 16 bits. The card itself never hears of it.
constexpr int MaxVolume = 128;  // SDL_MIX_MAXVOLUME
constexpr int MaxLevel = 2 * MaxVolume;
void setVolume(int level);

// The card's audio sink: keeps the frames until the next pumpAudio. Does
// nothing when no device is open.
void takeAudio(const int16_t* frames, size_t count);

// Hands the frames kept so far to the device.
void pumpAudio();

// Forgets the frames not yet played, kept or in the device's ring: after a
// seek the sound goes on from the new place at once.
void dropAudio();

// Lets the device play what it has been given, then closes it.
void finishAudio();

}  // namespace live
