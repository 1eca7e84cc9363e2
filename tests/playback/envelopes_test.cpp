// Volume envelopes, key-off, fadeout, effect L (envelope position) and note
// cut in the enhanced mode, by the channel volumes that reach the card tick
// by tick. Expected volumes follow the XM rules: an envelope value (0..64)
// scales the channel volume by value / 64, linear between points by ticks
// from the note's start; the sustain point holds until key-off; the loop
// runs from its end point back to its start; after key-off the fade level
// (32768 at the note's start) drops by the instrument's fadeout each tick
// and scales the volume by level / 32768.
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
        // Effect L: the envelope goes on from tick xx on the row tick.
        {"L02 goes back to tick 2", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0, 64,
         XmCell{.effect = 21, .parameter = 2}, {64, 56, 48, 40, 32, 24, 48, 40, 32, 24, 16}, -1},
        {"L04 acts after its row's note restarts the envelope", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0,
         64, XmCell{.note = 50, .instrument = 1, .effect = 21, .parameter = 4}, {64, 56, 48, 40, 32, 24, 32, 24, 16},
         -1},
        {"L20 past the last point takes its value", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0, 64,
         XmCell{.effect = 21, .parameter = 0x20}, {64, 56, 48, 40, 32, 24, 0, 0, 0}, -1},
        {"L03 within the loop keeps it", {{{0, 0}, {2, 64}, {4, 32}, {8, 0}}, {}, 0, 1, 2, On | Loop}, 0, 64,
         XmCell{.effect = 21, .parameter = 3}, {0, 32, 64, 48, 64, 48, 48, 64, 48, 64}, -1},
        // The loop's end (tick 4) is never reached again: the envelope runs on.
        {"L05 past the loop's end plays on without it", {{{0, 0}, {2, 64}, {4, 32}, {8, 0}}, {}, 0, 1, 2, On | Loop},
         0, 64, XmCell{.effect = 21, .parameter = 5}, {0, 32, 64, 48, 64, 48, 24, 16, 8, 0, 0}, -1},
        {"L03 leaves a held sustain point", {{{0, 64}, {2, 32}, {4, 0}}, {}, 1, 0, 0, On | Sustain}, 0, 64,
         XmCell{.effect = 21, .parameter = 3}, {64, 48, 32, 32, 32, 32, 16, 0, 0}, -1},
        // Effect EC: note cut, the volume 0 from tick x of the row.
        {"EC2 cuts on tick 2", {}, 0, 64, XmCell{.effect = 14, .parameter = 0xC2},
         {64, 64, 64, 64, 64, 64, 64, 64, 0, 0}, -1},
        {"EC0 cuts on the row tick", {}, 0, 64, XmCell{.effect = 14, .parameter = 0xC0}, {64, 64, 64, 64, 64, 64, 0, 0},
         -1},
        {"EC6 at speed 6 never cuts", {}, 0, 64, XmCell{.effect = 14, .parameter = 0xC6},
         {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}, -1},
        {"an enveloped note is cut too", {{{0, 64}, {4, 32}, {8, 0}}, {}, 0, 0, 0, On}, 0, 64,
         XmCell{.effect = 14, .parameter = 0xC1}, {64, 56, 48, 40, 32, 24, 16, 0, 0}, -1},
        {"without the mode EC2 does nothing", {}, 0, 64, XmCell{.effect = 14, .parameter = 0xC2},
         {64, 64, 64, 64, 64, 64, 64, 64, 64, 64}, -1, false},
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

// A note of another instrument carries nothing of the previous one's
// envelopes, fadeout or auto-vibrato: it plays at its sample's volume (40)
// and pan (192: level 30 in the normal pan mode) and at the note's own
// pitch (bend 8192), as without the enhanced mode.
TEST_F(Envelopes, NothingOfThePreviousInstrumentCarriesOver) {
    const XmCell nextNote{.note = 50, .instrument = 2};
    const struct {
        std::string name;
        void (*first)(modules::XmInstrument&);
        XmCell row0;  // channel 0, row 0; instrument 1 plays
        XmCell row1;
        std::vector<uint8_t> pans;  // at row 1
    } cases[] = {
        {"a volume envelope fallen to 0",
         [](modules::XmInstrument& i) { i.volumeEnvelope = XmEnvelope{{{0, 64}, {2, 0}}, {}, 0, 0, 0, On}; },
         XmCell{.note = 48, .instrument = 1}, nextNote, {30}},
        {"a volume envelope held low",
         [](modules::XmInstrument& i) { i.volumeEnvelope = XmEnvelope{{{0, 16}}, {}, 0, 0, 0, On | Sustain}; },
         XmCell{.note = 48, .instrument = 1}, nextNote, {30}},
        {"a fadeout under way",
         [](modules::XmInstrument& i) {
             i.volumeEnvelope = XmEnvelope{{{0, 64}}, {}, 0, 0, 0, On | Sustain};
             i.fadeout = 4096;
         },
         XmCell{.note = 48, .instrument = 1, .effect = 20, .parameter = 1}, nextNote, {30}},
        {"a panning envelope at the right edge",
         [](modules::XmInstrument& i) { i.panningEnvelope = XmEnvelope{{{0, 64}}, {}, 0, 0, 0, On}; },
         XmCell{.note = 48, .instrument = 1}, nextNote, {30}},
        {"an auto-vibrato",
         [](modules::XmInstrument& i) {
             i.vibratoType = 1;
             i.vibratoDepth = 15;
             i.vibratoRate = 128;
         },
         XmCell{.note = 48, .instrument = 1}, nextNote, {30}},
        // The instrument alone changes no program: no pan goes out.
        {"an auto-vibrato, the new instrument given without a note",
         [](modules::XmInstrument& i) {
             i.vibratoType = 1;
             i.vibratoDepth = 15;
             i.vibratoRate = 128;
         },
         XmCell{.note = 48, .instrument = 1}, XmCell{.instrument = 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFlags = uint8_t(PlayerFlags | PanSelect);
        modules::XmInstrument first = instrument({tone(64, 128)});
        c.first(first);
        modules::XmModule xm = song({first, instrument({tone(40, 192)})});
        xm.patterns[0].at(0, 0) = c.row0;
        xm.patterns[0].at(1, 0) = c.row1;
        startEnhanced(xm);
        const std::vector<TickMessages> sent = run(7);
        EXPECT_EQ(sent[6].volumes, std::vector<uint8_t>{midiVolume(40)});
        EXPECT_EQ(sent[6].pans, c.pans);
        // The last bend is the unbent note's: no vibrato is left on it.
        int bend = noteBend();
        for (const TickMessages& t : sent)
            for (int b : t.bends) bend = b;
        EXPECT_EQ(bend, noteBend());
        finishSong();
    }
}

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
