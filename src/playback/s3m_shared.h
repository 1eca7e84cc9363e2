// What the IT commands share with the S3M ones: the channel record and the
// helpers both formats' rules are built from (see s3m_effects.cpp).
#pragma once

#include <cstdint>

#include "playback/playback.h"
#include "song/song.h"

namespace s3m {

struct S3mChannel {
    uint8_t memory;        // the last nonzero parameter of D E F I J K L Q R S
    uint8_t vibratoParam;  // H and U
    uint8_t portaSpeed;    // G
    uint8_t command;       // this row's command, its parameter after the memory
    uint8_t parameter;
    int32_t period;  // 0: no note yet
    int32_t target;  // tone portamento; 0 none
    uint32_t speed;  // C2 speed of the channel's note
    uint8_t vibratoWave;  // bits 0-1 the waveform, bit 2 the position kept on a new note
    uint8_t tremoloWave;
    uint8_t vibratoPosition;
    uint8_t tremoloPosition;
    uint8_t glissando;
    uint8_t tremorCount;
    uint8_t retrigCount;
    uint8_t pan;
    uint8_t cutTick;
    uint8_t delayTick;
    PatternCell delayed;
    uint16_t loopRow;
    uint8_t loopCount;
};

extern S3mChannel channels[PlayedChannels];
extern bool loopPending;
extern uint16_t loopTarget;

uint32_t sampleSpeed(const Sample* sample);
int32_t periodOf(uint8_t note, uint32_t speed);
void sendPeriod(ChannelState& ch, int32_t period);
void setPeriod(ChannelState& ch, S3mChannel& s, int32_t period);
void strikeNote(ChannelState& ch, S3mChannel& s, uint8_t note);
void setVolume(ChannelState& ch, int32_t volume);
void noteOff(uint8_t c, ChannelState& ch);
int16_t waveValue(uint8_t wave, uint8_t position);
int32_t glissandoPeriod(const S3mChannel& s, int32_t period);
void tonePortamento(ChannelState& ch, S3mChannel& s);
void tremolo(ChannelState& ch, S3mChannel& s, uint8_t p);
void tremor(ChannelState& ch, S3mChannel& s, uint8_t p);
void arpeggio(ChannelState& ch, S3mChannel& s, uint8_t p);
void retrig(ChannelState& ch, S3mChannel& s, uint8_t p);
void setPan(uint8_t c, ChannelState& ch, S3mChannel& s, uint8_t pan);
void patternLoop(S3mChannel& s, uint8_t x);
void endCommand(ChannelState& ch, const S3mChannel& s, uint8_t previous, uint8_t next);
double unitScale(const ChannelState& ch);

}  // namespace s3m
