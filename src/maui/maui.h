// The virtual wavetable card: an MPU-401 and the card's host interface on the
// virtual PC's port bus, the card's objects and memory, and its voices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace maui {

constexpr uint32_t OutputRate = 44100;

// How a voice reads between the frames of its sample: the frame it is in
// (zero-order hold), a straight line to the next, or a Catmull-Rom curve
// through the four around it.
enum class Interpolation { Nearest, Linear, Cubic };

struct Settings {
    bool present = true;
    uint16_t base = 0x330;
    uint32_t memoryBytes = 8u << 20;
    std::vector<std::string> faults;  // as given to --card-fault
    Interpolation interpolation = Interpolation::Linear;
    // The output stage: the mix's stereo width in percent (0 mono, 100 as
    // mixed, up to 200) and a gain in decibels, both applied before the
    // conversion to 16 bits and its saturation.
    int stereoSeparation = 100;
    double gainDecibels = 0;
    // The traffic lists of the inspection view (host commands, blocks, MIDI
    // bytes, MPU commands). A front end that never inspects the card turns
    // them off: a download would otherwise be kept twice.
    bool trafficLog = true;
};

// True when text names a fault kind the card knows (for option checking).
bool validFault(const std::string& text);

class Card {
public:
    // Maps the card's eight ports at settings.base (nothing when absent).
    explicit Card(const Settings& settings);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // One line per access to the card's ports, status reads left out:
    // "CLOCK w+OFFSET HEX" or "CLOCK r+OFFSET HEX".
    void setTrace(std::ostream* out);

    // Stereo 16-bit frames at 44,100 Hz, interleaved left/right, handed over
    // in order as they are rendered; count is the number of stereo frames.
    void setAudioSink(std::function<void(const int16_t* frames, size_t count)> sink);
    // Renders audio up to the given master clock (the card does this itself
    // before it acts on any write; front ends call it to keep audio flowing
    // and at the end of a run).
    void renderUntil(uint64_t clock);
    // Samples (left and right count apart) that the conversion to 16 bits
    // saturated so far, counted only while a gain or a stereo separation
    // other than the mix's own is set; 0 otherwise.
    uint64_t clippedSamples() const;

    struct Impl;
    Impl& impl() { return *impl_; }  // inspection by the card's own tests

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace maui
