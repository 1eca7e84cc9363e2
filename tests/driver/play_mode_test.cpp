#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "player_run.h"
#include "song/song.h"
#include "support/screen_cells.h"

namespace {

class PlayModeTest : public PlayerRunTest {};

// The mode comes from the DOS environment only: ORLO=ENHANCED in any case,
// nothing else. While the song plays, the panel marks it after the pan mode.
TEST_F(PlayModeTest, EnvironmentSelectsTheEnhancedMode) {
    struct Case {
        std::vector<std::string> environment;
        bool enhanced;
    };
    const Case cases[] = {
        {{}, false},
        {{"ORLO=ENHANCED"}, true},
        {{"PATH=C:\\DOS", "ORLO=enhanced"}, true},
        {{"ORLO=ENHANCEDX"}, false},
        {{"ORLO="}, false},
        {{"ORLO"}, false},
        {{"ORLOX=ENHANCED"}, false},
        {{"orlo=ENHANCED"}, false},  // DOS keeps names upper-cased
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.empty() ? std::string("(empty)") : c.environment.back());
        pc::Settings settings;
        settings.environment = c.environment;
        restart(settings);
        writeFile("SONG.XM", shortXm(64, 16));
        std::string panModeRow;
        // Row 0 is read on the first tick; 16 rows last about 1.9 s.
        pc::at(pc::ClockRate, [&] { panModeRow = shownTextAt(0, 7, 30); });
        EXPECT_EQ(runPlayer({"SONG.XM"}), 0);
        EXPECT_EQ(enhancedMode, c.enhanced ? 1 : 0);
        EXPECT_EQ(panModeRow, std::string("PanMode  static           ") + (c.enhanced ? "+ENH" : "    "));
    }
}

TEST_F(PlayModeTest, EnvironmentLookupComparesWholeNames) {
    pc::Settings settings;
    settings.environment = {"ORLOX=1", "ORLO=two=parts", "EMPTY="};
    restart(settings);
    EXPECT_STREQ(dosEnvironment("ORLO"), "two=parts");
    EXPECT_STREQ(dosEnvironment("EMPTY"), "");
    EXPECT_EQ(dosEnvironment("ORL"), nullptr);
    EXPECT_EQ(dosEnvironment("MISSING"), nullptr);
}

}  // namespace
