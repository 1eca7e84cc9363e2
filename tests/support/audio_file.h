// Audio the front ends wrote, read back through libsndfile, and the raw
// 16-bit samples that SDL's disk driver writes for a sound device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AudioFile {
    int format = 0;   // libsndfile's major format; 0 when the file does not open
    int subtype = 0;  // its sample encoding
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;  // interleaved
    long frames() const { return channels > 0 ? long(samples.size()) / channels : 0; }
};

AudioFile readAudioFile(const std::string& path);

// Little-endian 16-bit samples; a last odd byte is dropped.
std::vector<int16_t> pcm16Samples(const std::string& bytes);
