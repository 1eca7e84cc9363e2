// Small songs for playback tests: each order position plays a pattern of its
// own, the cells are empty for the test to fill, and each instrument is one
// short tone.
#pragma once

#include <cstdint>
#include <vector>

#include "support/modules.h"

namespace songs {

// A 64-byte square tone.
modules::ModSample modTone(uint8_t volume = 64, uint8_t finetune = 0);
// A 4-, 6- or 8-channel MOD song playing patterns 0 to positions - 1, with
// two tones of volume 64 and 40.
modules::ModModule modSong(uint8_t positions = 1, uint16_t channels = 4);

// A MOD file of one 4-channel pattern: note 48 of its one tone (a square of
// sampleBytes bytes, looped whole or not) on row 0, and a pattern break on
// row rows - 1 (none for 64 rows). The song ends on the first tick of that
// row.
modules::Bytes modOfRows(uint16_t rows = 1, uint32_t sampleBytes = 64, bool looped = false);

// A tone of `frames` frames of 8- or 16-bit data.
modules::XmSample toneSample(uint32_t frames = 64, bool sixteenBit = false);
// An instrument of these samples.
modules::XmInstrument xmInstrument(std::vector<modules::XmSample> samples);
// An instrument of one 64-frame 8-bit tone.
modules::XmInstrument xmTone(uint8_t volume = 64, uint8_t panning = 128, int8_t finetune = 0);
// An instrument without samples.
modules::XmInstrument xmEmpty();
// An Extended Module of one pattern, at speed 6 and tempo 125, restarting
// at position 0 after it.
modules::XmModule xmSong(uint16_t channels = 4, uint16_t rows = 64,
                         std::vector<modules::XmInstrument> instruments = {xmTone()});

}  // namespace songs
