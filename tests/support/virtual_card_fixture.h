// A fresh virtual PC with the card at 0x330 for every test, driven through
// the PC's ports: host commands, block uploads, MIDI in UART mode, and the
// card's audio collected as it is rendered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "maui/inspect.h"
#include "maui/maui.h"
#include "pc/machine.h"
#include "pc/pc.h"

// The 7-bit groups of a value, least significant first.
std::vector<uint8_t> groups(uint32_t value, int count);

struct SampleSpec {
    uint16_t number = 8;
    uint32_t frames = 0;
    uint32_t start = 0;  // positions in sixteenths of a frame
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t end = 0;
    int32_t pitchOffset = 0;
    uint16_t flags = 0;
};

class VirtualCardTest : public ::testing::Test {
protected:
    static constexpr uint16_t Base = 0x330;

    void SetUp() override;
    void TearDown() override;
    // Powers on a fresh machine with a card of these settings.
    void restart(const maui::Settings& settings);

    maui::Card& card() { return *card_; }
    const maui::CardView& view() const { return maui::inspect(*card_); }

    uint8_t hostStatus() { return inPortByte(Base + 3); }
    // Polls the host status until it reads the value; false after limit reads.
    bool waitHost(uint8_t value, uint32_t limit = 65535);
    // Writes one host byte once the status reads 0x20.
    void hostByte(uint8_t value);
    // Reads count reply bytes, each after the status reads 0x22.
    std::vector<uint8_t> hostReply(size_t count);
    // A command with its data bytes, then its reply.
    std::vector<uint8_t> hostCall(uint8_t command, const std::vector<uint8_t>& data, size_t replyBytes);

    // MPU-401: a command and the byte it answers with (-1: none).
    int mpuCommand(uint8_t command);
    void enterUart();
    void midi(const std::vector<uint8_t>& bytes);

    // Defines a sample by its header and uploads its data in blocks.
    void defineSample(const SampleSpec& spec, const std::vector<uint8_t>& bytes);
    void defineSample16(const SampleSpec& spec, const std::vector<int16_t>& frames);
    void defineSample8(const SampleSpec& spec, const std::vector<int8_t>& frames);
    // Uploads in blocks of 2,048 words, each by a string output and its last
    // word, as the player sends them; or word by word.
    void uploadBlocks(const std::vector<uint8_t>& bytes, bool wordByWord = false);
    void definePatch(uint16_t patch, uint16_t sample, uint8_t bendRange = 2, bool mono = false,
                     uint8_t level = 127);
    // A program that sounds its first layer with the patch.
    void defineProgram(uint8_t program, uint8_t patch);
    // Sample, patch and program number n for the sample, on channel ch.
    void instrument(uint8_t channel, uint8_t n, const SampleSpec& spec, const std::vector<int16_t>& frames,
                    bool mono = false, uint8_t bendRange = 2);

    // Lets virtual time pass and renders the card's audio up to now.
    void wait(double seconds);
    // The output frame (index into the collected audio) at the current clock.
    size_t nowFrame() const;

    std::vector<int16_t> audio;  // interleaved left/right since power on

private:
    std::unique_ptr<maui::Card> card_;
};

// ---- Measurements on interleaved stereo audio, frames [from, to).
std::vector<double> channelOf(const std::vector<int16_t>& audio, int channel, size_t from, size_t to);
double rms(const std::vector<double>& signal);
// Frequency in Hz from the rising zero crossings, interpolated between frames.
double frequency(const std::vector<double>& signal);
// A looped 16-bit sine of the given period in frames.
std::vector<int16_t> sine16(size_t frames, double period, double amplitude = 0.9);
