/*
 * Reads a sound file through libsndfile into interleaved 16-bit samples, and builds the same kind
 * of samples from raw little-endian bytes.
 */
#include "support/audio_file.h"

#include <sndfile.h>

AudioFile readAudioFile(const std::string& path) {
    AudioFile audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return audio;
    audio.format = info.format & SF_FORMAT_TYPEMASK;
    audio.subtype = info.format & SF_FORMAT_SUBMASK;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t read = sf_readf_short(file, audio.samples.data(), info.frames);
    // A read may deliver fewer frames than the header states; without this the buffer would keep
    // zeros at its end that were never in the file.
    audio.samples.resize(size_t(read) * size_t(info.channels));
    sf_close(file);
    return audio;
}

std::vector<int16_t> pcm16Samples(const std::string& bytes) {
    std::vector<int16_t> samples;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2)
        samples.push_back(int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8));
    return samples;
}
