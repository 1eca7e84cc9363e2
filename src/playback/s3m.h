// Scream Tracker 3 songs in playback: the cells and commands as that tracker
// plays them, on the channel records and the voice output MOD and XM songs
// use. The sequencer, the tick handlers and the pan modes call these hooks
// for an S3M song only (s3mSong()).
#pragma once

#include <cstdint>

#include "playback/playback.h"

struct PatternCell;

// Song set-up: the channels' S3M records and pans.
void prepareS3m();
// The global volume a song starts at (0..127): an S3M song's own, else 127.
int16_t startGlobalVolume();
// A row's cell for channel c: note, instrument, volume and command.
void s3mApplyCell(uint8_t c, ChannelState& ch, const PatternCell& cell);
// An inner tick of channel c.
void s3mTick(uint8_t c, ChannelState& ch);
// The pan controller value of channel c's pan, for the pan mode that plays
// the song's own pans.
uint8_t s3mPanLevel(uint8_t c);
// After a row: true when a pattern loop goes back; currentRow is then its start.
bool s3mTakePatternLoop();
// The position left the pattern: every loop start goes back to row 0.
void s3mResetPatternLoops();
// The command's name on channel c's row of the screen.
void showS3mEffectName(uint8_t c, uint8_t command, uint8_t parameter);
