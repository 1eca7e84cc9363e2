// Voices: note-on from the channel's program, patch and sample; note-off;
// pitch from key, bend and the sample's pitch offset; loudness and pan.
#include <cmath>
#include <numbers>

#include "maui/impl.h"

namespace maui {

namespace {

// A released voice fades out over about 5 ms rather than stopping dead.
constexpr uint32_t ReleaseFrames = 221;
// Gain changes of a sounding voice glide over about 1.5 ms, so a controller
// step does not click either.
constexpr uint32_t GainRampFrames = 64;

constexpr uint64_t FramePositionOne = uint64_t(1) << 32;
constexpr uint64_t MaxStep = uint64_t(1) << 48;

// Positions arrive in sixteenths of a frame; voices keep 32 fraction bits.
uint64_t fromSixteenths(uint32_t value) { return uint64_t(value) << 28; }

float masterGain(uint8_t volume) {
    if (volume == 0) return 0.0f;
    return float(std::pow(10.0, -0.5 * double(127 - volume) / 20.0));
}

// Constant-power pan with 64 as the exact centre and 0 and 127 wholly in
// one side.
void panGains(uint8_t pan, float& left, float& right) {
    double x = pan <= 64 ? pan / 128.0 : 0.5 + (pan - 64) / 126.0;
    double angle = x * std::numbers::pi / 2;
    left = pan >= 127 ? 0.0f : float(std::cos(angle));
    right = float(std::sin(angle));
}

}  // namespace

void foldPingPong(Voice& v, uint64_t u) {
    uint64_t length = v.loopEnd - v.loopStart;
    u %= 2 * length;
    if (u < length) {
        v.position = v.loopStart + u;
        v.backward = false;
    } else {
        v.position = v.loopEnd - 1 - (u - length);
        v.backward = true;
    }
}

void Card::Impl::noteOn(uint8_t ch, uint8_t key, uint8_t velocity) {
    ChannelView& c = view.channels[ch];
    c.soundingKeys.set(key);
    if (c.drums) return;
    const ProgramView& program = view.programs[c.program];
    if (!program.defined) return;

    // A key struck again replaces its own voice; a mono patch replaces
    // every voice of the channel.
    bool mono = false;
    for (size_t layer = 0; layer < 4; ++layer) {
        const PatchView& patch = view.patches[program.bytes[4 * layer]];
        if ((program.bytes[4 * layer + 1] & 0x80) && patch.defined && (patch.bytes[6] & 1)) mono = true;
    }
    for (Voice& v : voices)
        if (v.active && !v.released && v.channel == ch && (mono || v.key == key)) release(v);

    for (size_t layer = 0; layer < 4; ++layer) {
        uint8_t levelByte = program.bytes[4 * layer + 1];
        if (!(levelByte & 0x80)) continue;
        const PatchView& patch = view.patches[program.bytes[4 * layer]];
        if (!patch.defined) continue;
        uint16_t number = uint16_t(patch.bytes[4] | ((patch.bytes[5] & 0x10) << 4));
        const SampleView& s = view.samples[number];
        if (!s.defined) continue;
        uint16_t source = number;
        for (size_t hops = 0; hops < SampleSlots && view.samples[source].alias; ++hops)
            source = view.samples[source].source;
        if (!view.samples[source].defined || view.samples[source].alias || !waves[source]) continue;

        Voice v;
        v.active = true;
        v.channel = ch;
        v.key = key;
        v.velocity = velocity;
        v.sample = number;
        v.source = source;
        v.serial = nextSerial++;
        v.wave = waves[source];
        v.loop = (s.flags & FlagLoop) && s.loopEnd > s.loopStart;
        v.pingPong = v.loop && (s.flags & FlagPingPong);
        v.loopStart = fromSixteenths(s.loopStart);
        v.loopEnd = fromSixteenths(s.loopEnd);
        v.loopStartFrame = int64_t(s.loopStart >> 4);
        v.loopEndFrame = int64_t((uint64_t(s.loopEnd) + 15) >> 4);
        v.stop = fromSixteenths(s.end) + (uint64_t(1) << 28);
        v.position = fromSixteenths(s.start);
        if (v.loop && v.position >= v.loopEnd) {
            if (v.pingPong)
                foldPingPong(v, v.position - v.loopStart);
            else
                v.position = v.loopStart + (v.position - v.loopStart) % (v.loopEnd - v.loopStart);
        }
        if (!v.loop && v.position >= v.stop) continue;  // starts past its end: nothing to play
        v.pitchOffset = s.pitchOffset;
        v.bendRange = patch.bytes[5] & 0x0F;
        uint8_t patchLevel = patch.bytes[2] > 127 ? 127 : patch.bytes[2];
        v.levelGain = float(patchLevel) / 127.0f * float(levelByte & 0x7F) / 127.0f;
        updatePitch(v);
        updateGain(v, false);
        allocateVoice() = std::move(v);
    }
}

void Card::Impl::noteOff(uint8_t ch, uint8_t key) {
    view.channels[ch].soundingKeys.reset(key);
    for (Voice& v : voices)
        if (v.active && !v.released && v.channel == ch && v.key == key) release(v);
}

void Card::Impl::releaseChannel(uint8_t ch) {
    for (Voice& v : voices)
        if (v.active && v.channel == ch) release(v);
}

void Card::Impl::releaseSample(uint16_t number) {
    for (Voice& v : voices)
        if (v.active && (v.sample == number || v.source == number)) release(v);
}

void Card::Impl::release(Voice& v) {
    if (v.released) return;
    v.released = true;
    v.targetLeft = 0;
    v.targetRight = 0;
    v.rampFrames = ReleaseFrames;
    v.deltaLeft = -v.gainLeft / float(ReleaseFrames);
    v.deltaRight = -v.gainRight / float(ReleaseFrames);
}

void Card::Impl::updatePitch(Voice& v) {
    const ChannelView& c = view.channels[v.channel];
    double bend = (double(c.bend) - 8192.0) * v.bendRange * 2048.0 / (12.0 * 8192.0);
    double p = v.key * 2048.0 / 12.0 + bend - double(v.pitchOffset);
    double step = std::exp2(p / 2048.0) * double(FramePositionOne);
    v.step = step >= double(MaxStep) ? MaxStep : step < 1.0 ? 1 : uint64_t(std::llround(step));
}

void Card::Impl::updateGain(Voice& v, bool ramp) {
    if (v.released) return;
    const ChannelView& c = view.channels[v.channel];
    float velocity = float(v.velocity) / 127.0f;
    float volume = float(c.controllers[7]) / 127.0f;
    float gain = velocity * velocity * volume * volume * v.levelGain * masterGain(view.masterVolume);
    float left = 0, right = 0;
    panGains(c.controllers[10], left, right);
    v.targetLeft = gain * left;
    v.targetRight = gain * right;
    if (!ramp) {
        v.gainLeft = v.targetLeft;
        v.gainRight = v.targetRight;
        v.rampFrames = 0;
        return;
    }
    v.rampFrames = GainRampFrames;
    v.deltaLeft = (v.targetLeft - v.gainLeft) / float(GainRampFrames);
    v.deltaRight = (v.targetRight - v.gainRight) / float(GainRampFrames);
}

void Card::Impl::updateChannel(uint8_t ch, bool pitch, bool gain) {
    for (Voice& v : voices) {
        if (!v.active || v.channel != ch) continue;
        if (pitch) updatePitch(v);
        if (gain) updateGain(v, true);
    }
}

void Card::Impl::updateAllGains() {
    for (Voice& v : voices)
        if (v.active) updateGain(v, true);
}

// At most MaxVoices sound at once: the oldest gives way and fades. Fading
// voices have slots of their own; when even those are all taken, the
// oldest fading voice ends at once.
Voice& Card::Impl::allocateVoice() {
    size_t sounding = 0;
    Voice* oldest = nullptr;
    for (Voice& v : voices) {
        if (!v.active || v.released) continue;
        ++sounding;
        if (!oldest || v.serial < oldest->serial) oldest = &v;
    }
    if (sounding >= MaxVoices && oldest) release(*oldest);
    for (Voice& v : voices)
        if (!v.active) return v;
    Voice* fading = nullptr;
    for (Voice& v : voices)
        if (v.released && (!fading || v.serial < fading->serial)) fading = &v;
    return fading ? *fading : voices[0];
}

}  // namespace maui
