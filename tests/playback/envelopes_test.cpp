// Volume envelopes, key-off and fadeout in the enhanced mode, by the channel
// volumes that reach the card tick by tick. Expected volumes follow the XM
// rules: an envelope value (0..64) scales the channel volume by value / 64,
// linear between points by ticks from the note's start; the sustain point
// holds until key-off; the loop runs from its end point back to its start;
// after key-off the fade level (32768 at the note's start) drops by the
// instrument's fadeout each tick and scales the volume by level / 32768.
#include <string>
#include <vector>

#include "enhanced_fixture.h"

namespace {

using namespace enhanced;
using modules::XmCell;
using modules::XmEnvelope;

constexpr uint8_t On = 1, Sustain = 2, Loop = 4;

struct EnvelopeCase {
    std::string name;
    XmEnvelope envelope;
    uint16_t fadeout;
    uint8_t sampleVolume;
    // Row 1 (tick 6 at speed 6): a key-off note, effect K, or a new note.
    XmCell row1;
    std::vector<double> volumes;  // final channel volume decided on ticks 0, 1, 2, ...
    int noteOffTick;           // tick whose decisions end the note; -1 none
    bool enhancedMode = true;
};

class Envelopes : public EnhancedTest {};

// GCC 12 at -O3 takes the default members of this table's aggregates for
// uninitialised vectors (a false alarm that stops a Release build of the tests).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(Envelopes, VolumeTickByTick) {
    const XmCell nothing{};
    const XmCell keyOffNote{.note = modules::KeyOff};
    const std::vector<EnvelopeCase> cases = {
        {"values at the points and between them", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0, 64, nothing,
         {64, 56, 48, 40, 32, 24, 16, 8, 0, 0, 0}, -1},
        // 64 - 64 x t / 3: 42.67 and 21.33, the level finer than whole volumes.
        {"uneven steps", {{{0, 64}, {3, 0}}, {}, 0, 0, 0, On}, 0, 64, nothing, {64, 42.67, 21.33, 0, 0}, -1},
        {"scales the sample's volume", {{{0, 64}, {4, 32}}, {}, 0, 0, 0, On}, 0, 32, nothing,
         {32, 28, 24, 20, 16, 16, 16}, -1},
        {"loop from its end back to its start", {{{0, 0}, {2, 64}, {4, 32}}, {}, 0, 1, 2, On | Loop}, 0, 64, nothing,
         {0, 32, 64, 48, 64, 48, 64, 48, 64}, -1},
        {"sustain holds without a key-off", {{{0, 64}, {2, 32}, {4, 0}}, {}, 1, 0, 0, On | Sustain}, 0, 64, nothing,
         {64, 48, 32, 32, 32, 32, 32, 32, 32, 32}, -1},
        {"key-off note releases the sustain", {{{0, 64}, {2, 32}, {4, 0}}, {}, 1, 0, 0, On | Sustain}, 0, 64,
         keyOffNote, {64, 48, 32, 32, 32, 32, 32, 16, 0, 0}, -1},
        {"effect K releases at its tick", {{{0, 64}, {2, 32}, {4, 0}}, {}, 1, 0, 0, On | Sustain}, 0, 64,
         XmCell{.effect = 20, .parameter = 2}, {64, 48, 32, 32, 32, 32, 32, 32, 32, 16, 0, 0}, -1},
        // 32768 - 8192 per tick from the key-off tick: 3/4, 1/2, 1/4, 0.
        {"fadeout to the note-off", {{{0, 64}}, {}, 0, 0, 0, On | Sustain}, 8192, 64, keyOffNote,
         {64, 64, 64, 64, 64, 64, 48, 32, 16, 0, 0, 0}, 9},
        {"fadeout without a key-off does nothing", {{{0, 64}}, {}, 0, 0, 0, On | Sustain}, 8192, 64, nothing,
         {64, 64, 64, 64, 64, 64, 64, 64, 64, 64}, -1},
        {"key-off without an envelope cuts", {}, 0, 64, keyOffNote, {64, 64, 64, 64, 64, 64, 0, 0, 0}, -1},
        {"K00 without an envelope cuts on the row tick", {}, 0, 64, XmCell{.effect = 20, .parameter = 0},
         {64, 64, 64, 64, 64, 64, 0, 0}, -1},
        {"K03 without an envelope cuts on tick 3", {}, 0, 64, XmCell{.effect = 20, .parameter = 3},
         {64, 64, 64, 64, 64, 64, 64, 64, 64, 0, 0}, -1},
        {"an envelope of no points is off", {{}, uint8_t(0), 0, 0, 0, On}, 0, 64, keyOffNote,
         {64, 64, 64, 64, 64, 64, 0, 0}, -1},
        {"a note with its instrument restarts the envelope", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0, 64,
         XmCell{.note = 50, .instrument = 1}, {64, 56, 48, 40, 32, 24, 64, 56, 48}, -1},
        {"an instrument with a tone portamento's target restarts it", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On},
         0, 64, XmCell{.note = 50, .instrument = 1, .effect = 3, .parameter = 0x10},
         {64, 56, 48, 40, 32, 24, 64, 56, 48}, -1},
        {"a note alone goes on with it", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0, 64, XmCell{.note = 50},
         {64, 56, 48, 40, 32, 24, 16, 8, 0}, -1},
        {"retrig restarts it", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0, 64,
         XmCell{.effect = 14, .parameter = 0x93}, {64, 56, 48, 40, 32, 24, 16, 8, 0, 64, 56}, -1},
        {"an instrument without a note restarts it", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0, 64,
         XmCell{.instrument = 1}, {64, 56, 48, 40, 32, 24, 64, 56, 48}, -1},
        {"without the mode nothing of it plays", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 8192, 64,
         keyOffNote, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}, -1, false},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        modules::XmInstrument ins = instrument({tone(c.sampleVolume)});
        ins.volumeEnvelope = c.envelope;
        ins.fadeout = c.fadeout;
        modules::XmModule xm = song({ins});
        xm.patterns[0].at(0, 0) = XmCell{.note = 48, .instrument = 1};
        xm.patterns[0].at(1, 0) = c.row1;
        startEnhanced(xm, c.enhancedMode);
        const std::vector<TickMessages> sent = run(unsigned(c.volumes.size()));
        EXPECT_EQ(volumesOf(sent), sentVolumes(c.volumes, c.enhancedMode));
        for (size_t k = 0; k < sent.size(); ++k) {
            const std::vector<uint8_t> off =
                int(k) == c.noteOffTick ? std::vector<uint8_t>{48} : std::vector<uint8_t>{};
            EXPECT_EQ(sent[k].noteOffs, off) << "tick " << k;
        }
        finishSong();
    }
}
#pragma GCC diagnostic pop

// The note that faded out is over: nothing more goes out for it, and a new
// note with its instrument starts at full level again.
TEST_F(Envelopes, FadedNoteEndsAndTheNextStartsAfresh) {
    modules::XmInstrument ins = instrument();
    ins.volumeEnvelope = XmEnvelope{{{0, 64}}, {}, 0, 0, 0, On | Sustain};
    ins.fadeout = 16384;
    modules::XmModule xm = song({ins});
    xm.patterns[0].at(0, 0) = XmCell{.note = 48, .instrument = 1};
    xm.patterns[0].at(1, 0) = XmCell{.note = modules::KeyOff};
    xm.patterns[0].at(3, 0) = XmCell{.note = 50, .instrument = 1};
    startEnhanced(xm);
    const std::vector<TickMessages> sent = run(20);
    // Key-off on tick 6: half level, then 0 and the note-off on tick 7.
    EXPECT_EQ(sent[6].volumes, std::vector<uint8_t>{midiVolume(32)});
    EXPECT_EQ(sent[7].noteOffs, std::vector<uint8_t>{48});
    EXPECT_EQ(sent[7].volumes, std::vector<uint8_t>{midiVolume(0)});
    for (size_t k = 8; k < 18; ++k) {
        EXPECT_TRUE(sent[k].volumes.empty() && sent[k].noteOffs.empty() && sent[k].noteOns.empty()) << k;
    }
    EXPECT_EQ(sent[18].noteOns, std::vector<uint8_t>{50});
    EXPECT_EQ(sent[18].volumes, std::vector<uint8_t>{midiVolume(64)});
    EXPECT_EQ(channel(0).soundingNote, 50);
}

}  // namespace
