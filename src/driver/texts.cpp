// The texts the program keeps scrambled: the two header lines, the trailer of
// a fatal abort and the marquee. Only their scrambled images are stored; the
// start-up restores them in place.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "transport/transport.h"

namespace {

constexpr uint8_t ScrambleKey = 0xA7;

template <size_t N>
struct Image {
    char bytes[N];
};

// The plain texts appear only inside these compile-time functions, so the
// program image holds nothing but the scrambled bytes.
template <size_t N>
consteval Image<N> scrambled(const char (&plain)[N]) {
    Image<N> image{};
    for (size_t i = 0; i + 1 < N; ++i) image.bytes[i] = char(uint8_t(plain[i]) ^ ScrambleKey);
    image.bytes[N - 1] = '\0';
    return image;
}

// Row 0 of the screen highlights its cells 5, 15, 24 and 31: the words start there.
consteval auto header1() {
    return scrambled("\xB0\xB1\xB2\xDB Orlo      Tracker  Module Player  v1.0 \xDB\xB2\xB1\xB0");
}
consteval auto header2() { return scrambled("\xB1 MOD and XM modules on a Maui wavetable card. \xB1"); }

consteval auto trailer() {
    return scrambled(
        "Something inside the player or in the data it was given went wrong.\r\n"
        "Please report it together with the module that was being played.\r\n");
}

// One pass of the marquee: the start address runs over this many cells before
// it returns to the first.
constexpr size_t MarqueeLoop = marqueeEnd - MarqueeFirstCell;
constexpr size_t MarqueeVisible = 80;
using MarqueeImage = Image<MarqueeLoop + MarqueeVisible + 1>;

// The message padded with blanks to one pass, then its first 80 characters
// again: when the start address goes back to the first cell, the row shows
// the same text as before.
template <size_t N>
consteval MarqueeImage marqueeImage(const char (&message)[N]) {
    static_assert(N - 1 <= MarqueeLoop, "the marquee message is longer than one pass");
    char plain[MarqueeLoop + MarqueeVisible + 1]{};
    for (size_t i = 0; i < MarqueeLoop; ++i) {
        plain[i] = i < N - 1 ? message[i] : ' ';
        if (plain[i] == '\0') throw "the marquee text ends at its first zero";
    }
    for (size_t i = 0; i < MarqueeVisible; ++i) plain[MarqueeLoop + i] = plain[i];
    plain[MarqueeLoop + MarqueeVisible] = '\0';
    return scrambled(plain);
}

consteval MarqueeImage marquee() {
    return marqueeImage(
        "+++  ORLO plays tracker modules on the Maui wavetable card  +++  "
        "MOD files with 4, 6 or 8 channels and Extended Modules are understood  +++  "
        "Every sample of a song is uploaded into the card's own memory before the song "
        "starts, and the music itself goes out as MIDI messages and card commands, so "
        "the processor stays free and the card does all the mixing  +++  "
        "Keys while a song plays: Esc stops the player, N goes on with the next file, "
        "P switches between the two pan modes of the song, F1 to F12 and Shift+F1 to "
        "Shift+F4 mute and unmute the channels 1 to 16, the cursor keys left and right "
        "move one position back or forward in the order list  +++  "
        "Give the player a file name, a name without extension (the first playable file "
        "of that name is played) or a wildcard pattern such as *.MOD, and every matching "
        "file is played in turn  +++  "
        "The top of the screen shows the song, its editor and the pan mode on the left "
        "and the card's port, versions and memory on the right; below them the order "
        "position, the pattern and the row, speed and tempo and the playing time  +++  "
        "Each channel has its own row with instrument, note, volume and effect, and the "
        "list of instruments fills the rest of the screen  +++  "
        "Thanks to everyone who made and shared the music  +++  ");
}

constexpr auto StoredHeader1 = header1();
constexpr auto StoredHeader2 = header2();
constexpr auto StoredTrailer = trailer();
constexpr MarqueeImage StoredMarquee = marquee();
static_assert(sizeof StoredHeader1.bytes == 49 && sizeof StoredHeader2.bytes == 49,
              "header lines are 48 characters");
static_assert(sizeof StoredMarquee.bytes == 1463 + 80 + 1,
              "the marquee fills the 1463 start cells and the 80 cells shown from the last");

template <size_t N>
void restore(char* text) {
    for (size_t i = 0; i + 1 < N; ++i) text[i] = char(uint8_t(text[i]) ^ ScrambleKey);
}

}  // namespace

char headerLine1[49];
char headerLine2[49];
char fatalTrailer[sizeof StoredTrailer.bytes];
char marqueeText[sizeof StoredMarquee.bytes];

void loadScrambledTexts() {
    std::memcpy(headerLine1, StoredHeader1.bytes, sizeof headerLine1);
    std::memcpy(headerLine2, StoredHeader2.bytes, sizeof headerLine2);
    std::memcpy(fatalTrailer, StoredTrailer.bytes, sizeof fatalTrailer);
    std::memcpy(marqueeText, StoredMarquee.bytes, sizeof marqueeText);
}

namespace {
// The program image holds the texts scrambled from the moment it is loaded.
[[maybe_unused]] const bool textsLoaded = (loadScrambledTexts(), true);
}  // namespace

void restoreScrambledTexts() {
    restore<sizeof headerLine1>(headerLine1);
    restore<sizeof headerLine2>(headerLine2);
    restore<sizeof fatalTrailer>(fatalTrailer);
    restore<sizeof marqueeText>(marqueeText);
}
