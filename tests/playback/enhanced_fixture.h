// Tiny Extended Modules for the enhanced mode's tests, and a look at what a
// channel sends tick by tick.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "song/song.h"
#include "support/playback_fixture.h"
#include "support/songs.h"

namespace enhanced {

// Controller-7 value for a channel volume 0..64. Without the mode: the
// original player's table. In the mode: the value whose level through the
// card's law, the square of value / 127, is the formats' linear volume / 64.
inline uint8_t midiVolume(double volume, bool enhancedMode = true) {
    static const uint8_t law[65] = {
        0,   15,  17,  22,  26,  30,  34,  36,  37,  39,  42,  44,  46,  47,  47,  49,  49,
        50,  52,  54,  55,  56,  58,  59,  60,  62,  62,  63,  64,  64,  65,  65,  65,  66,
        66,  67,  71,  76,  77,  81,  86,  87,  96,  106, 106, 107, 107, 112, 113, 117, 120,
        120, 120, 121, 121, 121, 123, 123, 123, 124, 124, 124, 126, 127, 127,
    };
    if (!enhancedMode) return law[int(volume)];
    return uint8_t(std::lround(127 * std::sqrt(volume / 64)));
}

// The bend of a note of fine tune 0 and relative note 0 in an Extended
// Module, unbent: 8192 without the mode; in the mode C-4 sounds at 8,363
// frames a second where the card's key 48 plays 44,100 x 2^(-4918 / 2048)
// (8,347.5), 3.2 cents higher, at 8192 / 15 bend units a semitone.
inline int noteBend(bool enhancedMode = true) {
    if (!enhancedMode) return 8192;
    return 8192 + int(std::lround(std::log2(8363 / (44100 * std::exp2(-4918 / 2048.0))) * 6553.6));
}

inline modules::XmSample tone(uint8_t volume = 64, uint8_t panning = 128) {
    modules::XmSample s;
    s.values = std::vector<int16_t>(64, 40);
    s.loopType = 1;
    s.loopLength = 64;
    s.volume = volume;
    s.panning = panning;
    return s;
}

inline modules::XmInstrument instrument(std::vector<modules::XmSample> samples = {tone()}) {
    return songs::xmInstrument(std::move(samples));
}

// One pattern of `rows` rows on two channels; the song ends after it.
inline modules::XmModule song(std::vector<modules::XmInstrument> instruments, uint16_t rows = 16,
                              uint16_t speed = 6) {
    modules::XmModule xm = songs::xmSong(2, rows, std::move(instruments));
    xm.speed = speed;
    xm.restartPosition = 0xFFFF;
    return xm;
}

// One tick's messages on one MIDI channel.
struct TickMessages {
    std::vector<uint8_t> volumes;  // controller 7 values
    std::vector<uint8_t> pans;     // controller 10 values
    std::vector<int> bends;        // 0..16383
    std::vector<uint8_t> programs;
    std::vector<uint8_t> noteOns, noteOffs;  // keys
};

class EnhancedTest : public PlaybackFixture {
protected:
    // Loads the song with the mode on or off and prepares it; the set-up's messages are dropped. finishSong ends
    // it, so that one test can play several songs in turn.
    void startEnhanced(const modules::XmModule& xm, bool enhancedMode = true) {
        ::enhancedMode = enhancedMode ? 1 : 0;
        loadXm(xm);
        start();
        take();
    }

    // n ticks; element k is what went out on MIDI channel c at the start of
    // tick k + 2, that is what tick k + 1 (1 = the first row tick) decided.
    std::vector<TickMessages> run(unsigned n, uint8_t c = 0) {
        std::vector<TickMessages> out;
        tick();
        take();
        for (unsigned i = 0; i < n; ++i) {
            tick();
            TickMessages t;
            for (const CardMessage& m : take()) {
                if (m.host || m.bytes.empty() || (m.bytes[0] & 0x0F) != c) continue;
                const uint8_t kind = m.bytes[0] & 0xF0;
                if (kind == 0xB0 && m.bytes[1] == 7) t.volumes.push_back(m.bytes[2]);
                if (kind == 0xB0 && m.bytes[1] == 10) t.pans.push_back(m.bytes[2]);
                if (kind == 0xE0) t.bends.push_back(m.bytes[1] | (m.bytes[2] << 7));
                if (kind == 0xC0) t.programs.push_back(m.bytes[1]);
                if (kind == 0x90) t.noteOns.push_back(m.bytes[1]);
                if (kind == 0x80) t.noteOffs.push_back(m.bytes[1]);
            }
            out.push_back(t);
        }
        return out;
    }
};

// The controller-7 values a run of channel volumes (one per tick) sends: a
// value equal to the last one sent is not sent again.
inline std::vector<std::vector<uint8_t>> sentVolumes(const std::vector<double>& volumes, bool enhancedMode = true) {
    std::vector<std::vector<uint8_t>> out;
    int last = -1;
    for (double v : volumes) {
        const uint8_t m = midiVolume(v, enhancedMode);
        if (m == last) {
            out.push_back({});
        } else {
            out.push_back({m});
            last = m;
        }
    }
    return out;
}

inline std::vector<std::vector<uint8_t>> volumesOf(const std::vector<TickMessages>& ticks) {
    std::vector<std::vector<uint8_t>> out;
    for (const TickMessages& t : ticks) out.push_back(t.volumes);
    return out;
}

}  // namespace enhanced
