// The note-to-sample map in the enhanced mode: every sample of an instrument
// that the map names gets its own card sample, patch and program after the
// instruments' and the channels' own (in download order, last sample
// first), and a note that maps to another sample switches the channel's
// program before its note-on.
#include <string>
#include <vector>

#include "card/card.h"
#include "enhanced_fixture.h"
#include "maui/inspect.h"

namespace {

using namespace enhanced;
using modules::XmCell;

modules::XmSample sized(uint32_t length, uint8_t volume, int8_t relativeNote) {
    modules::XmSample s;
    s.values = std::vector<int16_t>(length, 30);
    s.volume = volume;
    s.relativeNote = relativeNote;
    return s;
}

// Three samples: notes below 48 play sample 0, 48..59 sample 1, from 60 sample 2.
modules::XmInstrument layered() {
    modules::XmInstrument ins = instrument({sized(100, 64, 0), sized(200, 40, 12), sized(300, 20, -12)});
    ins.name = "layered";
    ins.noteMap.assign(96, 0);
    for (int n = 48; n < 60; ++n) ins.noteMap[n] = 1;
    for (int n = 60; n < 96; ++n) ins.noteMap[n] = 2;
    return ins;
}

modules::XmModule layeredSong(std::vector<modules::XmInstrument> before = {}) {
    before.push_back(layered());
    const uint8_t number = uint8_t(before.size());
    modules::XmModule xm = song(before);
    const uint8_t notes[] = {40, 50, 52, 70, 30};
    for (uint8_t row = 0; row < 5; ++row) xm.patterns[0].at(row, 0) = XmCell{.note = notes[row], .instrument = number};
    return xm;
}

// Program changes and note-ons/offs of channel 0, one row at a time.
struct RowVoice {
    std::vector<uint8_t> programs, noteOffs, noteOns, volumes;
    bool operator==(const RowVoice&) const = default;
};

void PrintTo(const RowVoice& r, std::ostream* out) {
    auto list = [&](const char* name, const std::vector<uint8_t>& v) {
        *out << name << "{";
        for (uint8_t b : v) *out << " " << int(b);
        *out << " } ";
    };
    list("programs", r.programs);
    list("offs", r.noteOffs);
    list("ons", r.noteOns);
    list("volumes", r.volumes);
}

class SampleMap : public EnhancedTest {
protected:
    std::vector<RowVoice> rows(unsigned count) {
        std::vector<RowVoice> out;
        const std::vector<TickMessages> sent = run(count * 6);
        for (unsigned r = 0; r < count; ++r) {
            RowVoice v;
            for (unsigned k = r * 6; k < r * 6 + 6; ++k) {
                const TickMessages& t = sent[k];
                v.programs.insert(v.programs.end(), t.programs.begin(), t.programs.end());
                v.noteOffs.insert(v.noteOffs.end(), t.noteOffs.begin(), t.noteOffs.end());
                v.noteOns.insert(v.noteOns.end(), t.noteOns.begin(), t.noteOns.end());
                v.volumes.insert(v.volumes.end(), t.volumes.begin(), t.volumes.end());
            }
            out.push_back(v);
        }
        return out;
    }
};

TEST_F(SampleMap, EachMappedSampleHasItsOwnCardObjects) {
    startEnhanced(layeredSong());
    const maui::CardView& view = maui::inspect(card());
    // One instrument, two channels: own objects from program 3 (card sample 11).
    struct Own {
        uint16_t program, cardSample;
        uint32_t frames;
        int32_t pitchOffset;  // 13110 - relative note x 2048 / 12
    };
    const Own own[] = {{3, 11, 300 + 16, 13110 + 2048}, {4, 12, 200 + 16, 13110 - 2048}};
    for (const Own& o : own) {
        SCOPED_TRACE(o.program);
        ASSERT_TRUE(view.programs[o.program].defined);
        EXPECT_EQ(view.programs[o.program].bytes[0], o.program) << "program plays the patch of its number";
        ASSERT_TRUE(view.patches[o.program].defined);
        EXPECT_EQ(view.patches[o.program].bytes[4], o.cardSample);
        EXPECT_EQ(view.samples[o.cardSample].frames, o.frames);
        EXPECT_EQ(view.samples[o.cardSample].pitchOffset, o.pitchOffset);
    }
    EXPECT_EQ(view.samples[8].frames, 100u + 16) << "the first sample stays the instrument's";
    EXPECT_EQ(text(26, 9, 18), "[Multi] 3 programs");

    finishSong();
    EXPECT_FALSE(view.samples[11].defined);
    EXPECT_FALSE(view.samples[12].defined);
}

TEST_F(SampleMap, NoteSwitchesTheProgramBeforeItsNoteOn) {
    startEnhanced(layeredSong());
    const std::vector<RowVoice> expected = {
        {{0}, {}, {40}, {midiVolume(64)}},
        // Another sample: note-off, program change, its volume, then the note.
        {{4}, {40}, {50}, {midiVolume(40)}},
        {{}, {}, {52}, {}},  // the same sample again: the note-on alone
        {{3}, {52}, {70}, {midiVolume(20)}},
        {{0}, {70}, {30}, {midiVolume(64)}},
    };
    EXPECT_EQ(rows(5), expected);
}

TEST_F(SampleMap, WithoutTheModeTheFirstSampleSoundsAlone) {
    startEnhanced(layeredSong(), false);
    const std::vector<RowVoice> expected = {
        {{0}, {}, {40}, {midiVolume(64)}}, {{}, {}, {50}, {}}, {{}, {}, {52}, {}},
        {{}, {}, {70}, {}},                {{}, {}, {30}, {}},
    };
    EXPECT_EQ(rows(5), expected);
    EXPECT_EQ(text(26, 9, 18), "[Multi]           ");
}

// With 124 instruments before it and two channels, programs 0 to 126 are
// taken: only program 127 is left, and it goes to sample 2 (downloaded
// first). Notes of sample 1 play the first sample on the instrument's own
// program, at its volume.
TEST_F(SampleMap, ProgramsRunOut) {
    std::vector<modules::XmInstrument> before(124, instrument({sized(2, 64, 0)}));
    startEnhanced(layeredSong(before));
    const maui::CardView& view = maui::inspect(card());
    EXPECT_TRUE(view.programs[127].defined);
    EXPECT_EQ(view.samples[135].frames, 300u + 16);
    const std::vector<RowVoice> expected = {
        {{124}, {}, {40}, {midiVolume(64)}},
        {{}, {}, {50}, {}},
        {{}, {}, {52}, {}},
        {{127}, {52}, {70}, {midiVolume(20)}},
        {{124}, {70}, {30}, {midiVolume(64)}},
    };
    EXPECT_EQ(rows(5), expected);
    // Row 124 + 9 is off the list; the instrument's samples are counted anyway.
    EXPECT_EQ(ownSampleCount, 1);
}

}  // namespace
