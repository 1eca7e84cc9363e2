// Impulse Tracker songs in playback: the S3M hooks hand an IT song's cells
// and ticks to these, which follow that tracker's rules on the same channel
// records, and the voice output asks them for what only IT has (channel and
// instrument volumes, envelopes, fadeout).
#pragma once

#include <cstdint>

#include "playback/playback.h"

struct PatternCell;

void prepareIt();
void itApplyCell(uint8_t c, ChannelState& ch, const PatternCell& cell);
void itTick(uint8_t c, ChannelState& ch);
// The fine volume (64 x 256 full) after the channel volume, the sample's and
// instrument's global volumes, the volume envelope and the fadeout.
int32_t itScaledVolume(uint8_t c, int32_t fine);
// The pitch envelope's bend in pitch-bend units.
int32_t itPitchBend(uint8_t c);
// SAx's part of a sample offset, in sixteenths of a frame (x x 65,536 frames).
uint32_t itHighOffset(uint8_t c);
// The song's end: the notes that sound on after a new note end too.
void itEndNotes();
void showItEffectName(uint8_t c, uint8_t command, uint8_t parameter);
