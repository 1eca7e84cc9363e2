// The mixer: every voice read at its position with interpolation, summed in
// floating point and written as 16-bit stereo with saturation. Audio is made
// up to a master clock, so it depends on the clock and the bytes alone.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "maui/impl.h"

namespace maui {

namespace {

constexpr size_t ChunkFrames = 1024;
// Headroom: one voice at full loudness in the centre stays well inside the
// 16-bit range, and several together seldom reach saturation.
constexpr float OutputScale = 0.5f * 32767.0f;
constexpr float FractionScale = 1.0f / 4294967296.0f;

inline float fraction(uint64_t position) { return float(uint32_t(position)) * FractionScale; }

inline float linear(float b, float c, float f) { return b + (c - b) * f; }

// Catmull-Rom through the four frames around the position.
inline float cubic(float a, float b, float c, float d, float f) {
    return b + 0.5f * f * (c - a + f * (2.0f * a - 5.0f * b + 4.0f * c - d + f * (3.0f * (b - c) + d - a)));
}

// The frame a voice reads at index j, where j may lie past a loop's end
// (or, coming back along a ping-pong loop, before its start): the loop
// decides which frame of the data is meant.
float frameAt(const Voice& v, int64_t j) {
    if (v.loop) {
        int64_t start = v.loopStartFrame;
        int64_t end = std::max(v.loopEndFrame, start + 1);
        if (j >= end) {
            if (v.pingPong) {
                j = 2 * end - 1 - j;
                if (j < start) j = start;
            } else {
                j = start + (j - start) % (end - start);
            }
        } else if (v.pingPong && v.backward && j < start) {
            j = 2 * start - 1 - j;
            if (j >= end) j = end - 1;
        }
    }
    if (j < 0 || j >= int64_t(v.wave->count)) return 0.0f;
    return v.wave->data()[j];
}

template <bool Cubic>
float slowValue(const Voice& v) {
    int64_t i = int64_t(v.position >> 32);
    float f = fraction(v.position);
    if (Cubic) return cubic(frameAt(v, i - 1), frameAt(v, i), frameAt(v, i + 1), frameAt(v, i + 2), f);
    return linear(frameAt(v, i), frameAt(v, i + 1), f);
}

// Moves the voice one output frame on; false when it has ended.
bool advance(Voice& v) {
    if (v.backward) {
        if (v.position >= v.loopStart + v.step) {
            v.position -= v.step;
        } else {
            uint64_t length = v.loopEnd - v.loopStart;
            foldPingPong(v, length + (v.loopEnd - 1 - v.position) + v.step);
        }
        return true;
    }
    v.position += v.step;
    if (v.loop) {
        if (v.position >= v.loopEnd) {
            if (v.pingPong)
                foldPingPong(v, v.position - v.loopStart);
            else
                v.position = v.loopStart + (v.position - v.loopStart) % (v.loopEnd - v.loopStart);
        }
        return true;
    }
    return v.position < v.stop;
}

// Output frames from here on that can read their neighbours straight from
// the data and need no wrap, fold or end between them.
size_t plainFrames(const Voice& v, size_t limit, bool cubic) {
    const int64_t after = cubic ? 2 : 1;
    const int64_t count = int64_t(v.wave->count);
    if (v.backward) {
        int64_t lowFrame = v.loopStartFrame + (cubic ? 1 : 0);
        int64_t highFrame = std::min(v.loopEndFrame, count + 2) - after;  // i + after must stay inside
        if (lowFrame < 0) lowFrame = 0;
        int64_t i = int64_t(v.position >> 32);
        if (i >= highFrame || i < lowFrame) return 0;
        uint64_t low = std::max(uint64_t(lowFrame) << 32, v.loopStart + v.step);
        if (v.position < low) return 0;
        uint64_t n = (v.position - low) / v.step + 1;
        return size_t(std::min<uint64_t>(n, limit));
    }
    uint64_t boundary;
    int64_t readable;
    if (v.loop) {
        boundary = v.loopEnd;
        readable = std::min(v.loopEndFrame, count + 2);
    } else {
        boundary = v.stop;
        readable = count + 2;
    }
    int64_t safeFrame = readable - after;  // i < safeFrame keeps i + after inside
    if (safeFrame <= 0) return 0;
    uint64_t safe = std::min(boundary, uint64_t(safeFrame) << 32);
    if (v.position >= safe) return 0;
    uint64_t n = (safe - v.position + v.step - 1) / v.step;
    return size_t(std::min<uint64_t>(n, limit));
}

template <bool Cubic, bool Ramp>
void mixPlain(Voice& v, float* out, size_t n) {
    const float* d = v.wave->data();
    uint64_t pos = v.position;
    const uint64_t step = v.step;
    float gl = v.gainLeft, gr = v.gainRight;
    const float dl = v.deltaLeft, dr = v.deltaRight;
    const bool back = v.backward;
    for (size_t k = 0; k < n; ++k) {
        const float* p = d + (pos >> 32);
        float f = fraction(pos);
        float s = Cubic ? cubic(p[-1], p[0], p[1], p[2], f) : linear(p[0], p[1], f);
        out[2 * k] += s * gl;
        out[2 * k + 1] += s * gr;
        if (Ramp) {
            gl += dl;
            gr += dr;
        }
        pos = back ? pos - step : pos + step;
    }
    v.gainLeft = gl;
    v.gainRight = gr;
    v.position = pos;
}

template <bool Cubic>
void mixVoice(Voice& v, float* out, size_t count) {
    size_t k = 0;
    while (k < count && v.active) {
        size_t limit = count - k;
        bool ramp = v.rampFrames > 0;
        if (ramp) limit = std::min<size_t>(limit, v.rampFrames);
        size_t n = plainFrames(v, limit, Cubic);
        if (n > 0) {
            // The last of the plain frames may step onto a wrap or the end:
            // leave it to the slow path so the move is checked.
            if (ramp)
                mixPlain<Cubic, true>(v, out + 2 * k, n - 1);
            else
                mixPlain<Cubic, false>(v, out + 2 * k, n - 1);
            k += n - 1;
            if (ramp) v.rampFrames -= uint32_t(n - 1);
        }
        float s = slowValue<Cubic>(v);
        out[2 * k] += s * v.gainLeft;
        out[2 * k + 1] += s * v.gainRight;
        ++k;
        if (v.rampFrames > 0) {
            v.gainLeft += v.deltaLeft;
            v.gainRight += v.deltaRight;
            if (--v.rampFrames == 0) {
                v.gainLeft = v.targetLeft;
                v.gainRight = v.targetRight;
                if (v.released) v.active = false;
            }
        }
        if (!advance(v)) v.active = false;
    }
    if (!v.active) v.wave.reset();
}

}  // namespace

uint64_t framesAt(uint64_t clock) {
    return uint64_t((unsigned __int128)clock * OutputRate / pc::ClockRate);
}

void Card::Impl::renderTo(uint64_t clock) {
    uint64_t target = framesAt(clock);
    while (framesRendered < target) {
        size_t n = size_t(std::min<uint64_t>(target - framesRendered, ChunkFrames));
        renderFrames(n);
        framesRendered += n;
    }
}

void Card::Impl::renderFrames(size_t count) {
    mix.assign(2 * count, 0.0f);
    for (Voice& v : voices)
        if (v.active) renderVoice(v, mix.data(), count);
    output.resize(2 * count);
    for (size_t i = 0; i < 2 * count; ++i) {
        float x = std::nearbyint(mix[i] * OutputScale);
        output[i] = int16_t(std::clamp(x, -32768.0f, 32767.0f));
    }
    if (sink) sink(output.data(), count);
}

void Card::Impl::renderVoice(Voice& v, float* out, size_t count) {
    if (settings.betterInterpolation)
        mixVoice<true>(v, out, count);
    else
        mixVoice<false>(v, out, count);
}

}  // namespace maui
