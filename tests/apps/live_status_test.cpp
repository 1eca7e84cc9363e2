// The status line beside orlo's screen, item by item.
#include <gtest/gtest.h>

#include "live/status.h"
#include "pc/machine.h"

namespace {

using Items = std::vector<std::string>;

// Times in a Status are counts of the machine's clock, so the cases scale by this rate and the
// expected texts hold without naming its value.
constexpr uint64_t Second = pc::ClockRate;

TEST(LiveStatus, TimesInMinutesAndSeconds) {
    // The last case is 4325.5 s: 72 full minutes, 5 seconds, and a half second that is dropped.
    const struct {
        uint64_t clock;
        const char* text;
    } cases[] = {
        {0, "00:00"},
        {Second - 1, "00:00"},  // whole seconds, not rounded up
        {Second, "00:01"},
        {59 * Second, "00:59"},
        {60 * Second, "01:00"},
        {(72 * 60 + 5) * Second + Second / 2, "72:05"},  // minutes go on past the hour
    };
    for (const auto& c : cases) EXPECT_EQ(live::clockText(c.clock), c.text) << c.clock;
}

// Each status is a copy of an earlier one with a field or a few changed, so a differing item
// points to those fields. Changing playing changes nearly every expected list.
TEST(LiveStatus, ItemsForTheStatesThatHold) {
    live::Status playing;
    playing.file = 3;
    playing.files = 12;
    playing.elapsedClock = 41 * Second;
    // 190 s is 3 * 60 + 10, shown as 03:10 after the slash.
    playing.totalClock = 190 * Second;

    live::Status unknownLength = playing;
    // An empty total drops the slash and the second time; the elapsed time stays.
    unknownLength.totalClock.reset();
    live::Status paused = playing;
    paused.paused = true;
    live::Status muted = playing;
    muted.muted = true;
    // At 40 the volume would show by itself, as in softer, so this proves that muted takes its
    // place.
    muted.volumePercent = 40;
    live::Status softer = playing;
    softer.volumePercent = 40;
    live::Status silent = playing;
    silent.noAudio = true;
    silent.muted = true;
    live::Status note = playing;
    note.note = "b.mod: no such file";
    // Just after a volume key the volume shows in any case.
    live::Status keyAtFull = playing;
    // The expected 100% comes from the default of volumePercent, which playing leaves unset.
    keyAtFull.volumeKey = true;
    live::Status keySilent = softer;
    keySilent.volumeKey = true;
    keySilent.noAudio = true;
    live::Status keyMuted = muted;
    keyMuted.volumeKey = true;
    live::Status keyMutedSilent = keyMuted;
    keyMutedSilent.noAudio = true;
    live::Status repeating = playing;
    // -1 repeats without a count and shows a bare "repeat"; a positive number is shown with it.
    repeating.repeats = -1;
    // Built from paused to fix the order of the two items: paused first, then repeat.
    live::Status repeatingTwice = paused;
    repeatingTwice.repeats = 2;

    const struct {
        const char* name;
        live::Status status;
        Items expected;
    } cases[] = {
        {"playing", playing, {"file 3 of 12", "00:41 / 03:10", "h: keys"}},
        {"length not known", unknownLength, {"file 3 of 12", "00:41", "h: keys"}},
        {"paused", paused, {"file 3 of 12", "00:41 / 03:10", "paused", "h: keys"}},
        {"muted, whatever the volume", muted, {"file 3 of 12", "00:41 / 03:10", "muted", "h: keys"}},
        {"softer", softer, {"file 3 of 12", "00:41 / 03:10", "volume 40%", "h: keys"}},
        {"no device: nothing to mute", silent, {"file 3 of 12", "00:41 / 03:10", "no audio", "h: keys"}},
        {"a message", note, {"file 3 of 12", "00:41 / 03:10", "b.mod: no such file", "h: keys"}},
        {"volume key at full volume", keyAtFull, {"file 3 of 12", "00:41 / 03:10", "volume 100%", "h: keys"}},
        {"volume key without a device", keySilent,
         {"file 3 of 12", "00:41 / 03:10", "volume 40% (no audio)", "h: keys"}},
        {"volume key while muted", keyMuted, {"file 3 of 12", "00:41 / 03:10", "muted", "h: keys"}},
        {"volume key, muted, no device", keyMutedSilent,
         {"file 3 of 12", "00:41 / 03:10", "muted (no audio)", "h: keys"}},
        {"repeat until turned off", repeating, {"file 3 of 12", "00:41 / 03:10", "repeat", "h: keys"}},
        {"two repeats left", repeatingTwice, {"file 3 of 12", "00:41 / 03:10", "paused", "repeat 2", "h: keys"}},
    };
    // Whole lists are compared, so an extra, missing or misplaced item fails too.
    for (const auto& c : cases) EXPECT_EQ(live::statusItems(c.status), c.expected) << c.name;
}

}  // namespace
