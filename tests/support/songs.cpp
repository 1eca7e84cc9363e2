/*
 * Builds small songs in memory for a test to edit and then load. The tone helpers feed the song
 * builders, which hand back plain module structures, while modOfRows goes one step further and
 * returns the finished file bytes. No state is kept between calls, so a test may change its song
 * freely.
 */
#include "support/songs.h"

namespace songs {

modules::ModSample modTone(uint8_t volume, uint8_t finetune) {
    modules::ModSample s;
    s.name = "s";
    s.data = modules::square(64);
    s.volume = volume;
    s.finetune = finetune;
    return s;
}

modules::ModModule modSong(uint8_t positions, uint16_t channels) {
    modules::ModModule mod;
    mod.samples = {modTone(64), modTone(40)};
    // The tag must agree with the pattern width, so channels has to be 4, 6 or 8: other counts
    // fall through to the four-channel tag.
    mod.tag = channels == 8 ? "8CHN" : channels == 6 ? "6CHN" : "M.K.";
    for (uint8_t p = 0; p < positions; ++p) {
        mod.orders.push_back(p);
        mod.patterns.emplace_back(channels);
    }
    return mod;
}

modules::Bytes modOfRows(uint16_t rows, uint32_t sampleBytes, bool looped) {
    modules::ModModule mod;
    mod.samples.push_back({.name = "tone", .data = modules::square(sampleBytes)});
    if (looped) mod.samples[0].loopBytes(0, sampleBytes);
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
    // The break sits in channel 1, so with rows = 1 it shares row 0 with the note in channel 0
    // instead of replacing it. rows must be at least 1, since 0 would wrap to row 65535.
    if (rows < 64) mod.patterns[0].at(uint16_t(rows - 1), 1) = modules::modNote(modules::NoNote, 0, 0xD, 0);
    return modules::buildMod(mod);
}

modules::XmSample toneSample(uint32_t frames, bool sixteenBit) {
    modules::XmSample s;
    for (uint32_t i = 0; i < frames; ++i) s.values.push_back(int16_t(i % 2 ? 50 : -50));
    s.sixteenBit = sixteenBit;
    return s;
}

modules::XmInstrument xmInstrument(std::vector<modules::XmSample> samples) {
    modules::XmInstrument instrument;
    instrument.name = "i";
    instrument.samples = std::move(samples);
    return instrument;
}

modules::XmInstrument xmTone(uint8_t volume, uint8_t panning, int8_t finetune) {
    modules::XmSample sample = toneSample();
    sample.volume = volume;
    sample.panning = panning;
    sample.finetune = finetune;
    return xmInstrument({sample});
}

modules::XmInstrument xmEmpty() { return modules::XmInstrument{.name = "empty"}; }

modules::XmModule xmSong(uint16_t channels, uint16_t rows, std::vector<modules::XmInstrument> instruments) {
    modules::XmModule xm;
    xm.channels = channels;
    xm.orders = {0};
    xm.patterns.emplace_back(rows, channels);
    xm.instruments = std::move(instruments);
    return xm;
}

}  // namespace songs
