// What the channel-effect files share among themselves.
#pragma once

#include <cstdint>

#include "playback/playback.h"

// Saturation of periodOffset: far enough beyond any period of the table that
// the pitch bend is clamped either way, so long slides never wrap around.
constexpr int32_t PeriodOffsetLimit = 4 * 3424;

inline void setPeriodOffset(ChannelState& ch, int32_t value) {
    if (value > PeriodOffsetLimit) value = PeriodOffsetLimit;
    if (value < -PeriodOffsetLimit) value = -PeriodOffsetLimit;
    ch.periodOffset = int16_t(value);
}

// Only channels 0..15 have a row on the screen (rows 3 to 18); the rows
// below belong to the rule and the loaders' notes.
constexpr uint8_t ShownChannels = 16;
constexpr uint8_t FirstChannelRow = 3;

// The volume a retrig with volume change (R / Q) gives: the parameter's
// high nibble picks the step, before any clamp.
int32_t retrigVolume(int32_t volume, uint8_t change);

// Row action of effect 9: the channel's own card sample becomes a copy of
// its instrument's sample that starts at the remembered offset.
void startSampleOffset(uint8_t c, ChannelState& ch);
