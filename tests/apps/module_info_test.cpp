// orlo-render --info and --json: the facts of modules built in the test,
// worked out from their headers and from the player's timing.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/audio_file.h"
#include "support/modules.h"
#include "support/render_tool.h"
#include "support/songs.h"

namespace {

using nlohmann::json;

// The player's timer interrupts 1,193,182 / 50 times a second, and a tick
// lasts a whole number of interrupts: 59,659 / BPM, rounded down.
double tickSeconds(unsigned bpm) { return double(59659 / bpm) * 50 / 1193182; }

// A song that runs to the end of its order list ends on the first tick of
// its last row: it has played every row before that at its speed.
double songSeconds(unsigned rows, unsigned speed, unsigned bpm) {
    // Whole ticks are counted first and the sum is then rounded to milliseconds. 192 rows at speed
    // 6 and 125 BPM give 191 * 6 = 1146 ticks of 477 interrupts, 22.9069 s, so 22.907. rows must
    // be at least 1, since the subtraction is unsigned.
    return std::round((rows - 1) * speed * tickSeconds(bpm) * 1000) / 1000;
}

// Three positions (patterns 0, 1, 0) of four channels at the MOD's speed 6
// and 125 BPM; two named samples and 29 empty slots.
modules::Bytes infoMod() {
    modules::ModModule mod;
    mod.title = "info mod";
    mod.samples.push_back({.name = "lead", .data = modules::square(64)});
    mod.samples.push_back({.name = "bass", .data = modules::square(32)});
    // The third position plays pattern 0 again, so the number of orders (3) and of patterns (2)
    // differ and a mix-up of the two shows.
    mod.orders = {0, 1, 0};
    mod.patterns = {modules::ModPattern(4), modules::ModPattern(4)};
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1);
    mod.patterns[1].at(0, 1) = modules::modNote(36, 2);
    return modules::buildMod(mod);
}
// Rows are counted by position, not by pattern: a MOD pattern has 64 rows and pattern 0 is played
// twice, so 192 rows rather than 128.
constexpr unsigned ModRows = 3 * 64;

// 18 channels, patterns of 32 and 16 rows at speed 4 and 150 BPM, ending
// after its list (the restart position is past it); an instrument of a
// 16-bit and an 8-bit sample and one without samples.
modules::Bytes infoXm() {
    // The expected JSON tells sizes in bytes: 100 points of 16 bits become 200, 64 points of 8
    // bits stay 64.
    modules::XmSample low = songs::toneSample(100, true);
    low.name = "low";
    modules::XmSample high = songs::toneSample(64);
    high.name = "high";
    modules::XmInstrument keys = songs::xmInstrument({low, high});
    keys.name = "keys";
    // xmSong takes the channels first and the rows second; the pattern appended below takes them
    // the other way round. Both patterns need the same 18 channels.
    modules::XmModule xm = songs::xmSong(18, 32, {keys, songs::xmEmpty()});
    xm.songName = "info xm";
    xm.speed = 4;
    xm.bpm = 150;
    xm.orders = {0, 1};
    xm.patterns.emplace_back(16, 18);
    xm.patterns[0].at(0, 0) = {.note = 48, .instrument = 1};
    // Positions count from 0, so 2 is one past the last. A value of 0 or 1 would name a real
    // position to go back to.
    xm.restartPosition = 2;
    return modules::buildXm(xm);
}
constexpr unsigned XmRows = 32 + 16;

// A MOD whose one row jumps back to itself: played by a name without its
// extension, the song never ends.
modules::Bytes endlessMod() {
    modules::ModModule mod;
    mod.samples.push_back({.name = "tone", .data = modules::square(64)});
    mod.orders = {0};
    mod.patterns.emplace_back(4);
    // The effect is command 0xB with position 0, the one position there is. The test writes the
    // song as LOOP.MOD but renders LOOP, since the form of the name decides whether the player
    // stops at the jump.
    mod.patterns[0].at(0, 0) = modules::modNote(48, 1, 0xB, 0);
    return modules::buildMod(mod);
}

// Splits at LF. Blank lines inside the text stay as empty strings, while a final LF adds no entry:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Each line is parsed by itself, so the output must hold one whole object a line. A blank line, or
// an object spread over two lines, makes json::parse throw and the test fail.
std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> objects;
    for (const std::string& line : lines(text)) objects.push_back(json::parse(line));
    return objects;
}

// Stores the entries in the order given, which is the order the test expects them named in.
// ASSERT_EQ needs a void function; when it fails it leaves this helper, not the test that called
// it.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, modules::Bytes>>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, bytes] : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size goes into the entry before its header is written, and the data that follows
        // must have that length, so both come from bytes.size().
        archive_entry_set_size(entry, la_int64_t(bytes.size()));
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
        EXPECT_EQ(archive_write_data(writer, bytes.data(), bytes.size()), la_ssize_t(bytes.size()));
        archive_entry_free(entry);
    }
    // Closing writes the archive's directory, so an error here means an unreadable ZIP even when
    // each entry went through.
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

class ModuleInfoTest : public RenderToolFixture {
protected:
    ModuleInfoTest() : RenderToolFixture("orlo-info") {}
};

// One run over two files gives two objects in the order of the arguments. Values are checked on
// the parsed objects, the order of the keys afterwards on the raw lines.
TEST_F(ModuleInfoTest, JsonGivesTheFactsOfTheHeadersAndTheLengthOfTheTicks) {
    write("SONG.MOD", infoMod());
    write("SONG.XM", infoXm());
    const ToolRun run = render({"--info", "--json", "SONG.MOD", "SONG.XM"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<json> objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << run.out;

    const json& mod = objects[0];
    EXPECT_EQ(mod["file"], "SONG.MOD");
    EXPECT_EQ(mod["format"], "M.K.");
    EXPECT_EQ(mod["name"], "info mod");
    EXPECT_EQ(mod["channels"], 4);
    EXPECT_EQ(mod["orders"], 3);
    // A MOD has as many patterns as its highest order entry says.
    EXPECT_EQ(mod["patterns"], 2);
    EXPECT_EQ(mod["speed"], 6);
    EXPECT_EQ(mod["bpm"], 125);
    // A MOD header has 31 sample slots whether used or not, and the JSON gives an entry to each.
    // The text form leaves the empty ones out.
    ASSERT_EQ(mod["instruments"].size(), 31u);
    EXPECT_EQ(mod["instruments"][0]["number"], 1);
    EXPECT_EQ(mod["instruments"][0]["name"], "lead");
    // A MOD slot is told as an instrument with one sample: the slot's name goes to the instrument
    // and the sample's own name stays empty. Comparing parsed values leaves the order of the keys
    // out of it.
    EXPECT_EQ(mod["instruments"][0]["samples"], json::parse(R"([{"name":"","bytes":64,"bits":8}])"));
    EXPECT_EQ(mod["instruments"][1]["name"], "bass");
    EXPECT_EQ(mod["instruments"][1]["samples"][0]["bytes"], 32);
    // Index 30 is slot 31, as numbers start at 1. A slot without data has an empty sample list,
    // not a sample of 0 bytes.
    EXPECT_EQ(mod["instruments"][30], json::parse(R"({"number":31,"name":"","samples":[]})"));
    EXPECT_EQ(mod["notes"], json::array());
    EXPECT_EQ(mod["ends"], true);
    EXPECT_DOUBLE_EQ(mod["seconds"].get<double>(), songSeconds(ModRows, 6, 125));
    EXPECT_EQ(mod["limit_seconds"], 1200);

    const json& xm = objects[1];
    EXPECT_EQ(xm["file"], "SONG.XM");
    EXPECT_EQ(xm["format"], "Extended Module:");
    EXPECT_EQ(xm["tracker"], "orlo test builder");
    EXPECT_EQ(xm["name"], "info xm");
    EXPECT_EQ(xm["channels"], 18);
    EXPECT_EQ(xm["orders"], 2);
    EXPECT_EQ(xm["patterns"], 2);
    EXPECT_EQ(xm["speed"], 4);
    EXPECT_EQ(xm["bpm"], 150);
    EXPECT_EQ(xm["instruments"], json::parse(R"([
        {"number":1,"name":"keys","samples":[{"name":"low","bytes":200,"bits":16},
                                             {"name":"high","bytes":64,"bits":8}]},
        {"number":2,"name":"empty","samples":[]}])"));
    // The card has 16 MIDI channels: the player says so beside the list.
    EXPECT_EQ(xm["notes"], json::parse(R"(["[more than 16 channels]"])"));
    EXPECT_EQ(xm["ends"], true);
    // 150 BPM makes 397 interrupts a tick, not the 397.7 of 2.5 / 150 s.
    EXPECT_DOUBLE_EQ(xm["seconds"].get<double>(), songSeconds(XmRows, 4, 150));
    // Guards the rounding of the tick: 188 ticks of 397 interrupts give 3.128 s, while 188 ticks
    // of 2.5 / 150 s would give 3.133.
    EXPECT_NE(xm["seconds"].get<double>(), std::round((XmRows - 1) * 4 * 2.5 / 150 * 1000) / 1000);

    for (const std::string& line : lines(run.out)) {
        std::vector<std::string> keys;
        // nlohmann::json sorts its keys, which would hide their order in the output; ordered_json
        // keeps the order of the text. Both objects must carry all 16 keys, so the MOD has a
        // tracker key too.
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
        for (auto item = object.begin(); item != object.end(); ++item) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"file", "format", "tracker", "name", "channels", "orders",
                                                  "patterns", "speed", "bpm", "instruments", "notes", "message",
                                                  "ends", "seconds", "render_seconds", "limit_seconds"}));
    }
}

// Holds the told length against a real render of the same file. One tick of about 0.020 s goes off
// the song's 22.907 s, which leaves about 22.887 s, with 2 ms of slack.
TEST_F(ModuleInfoTest, TheRenderLengthIsThatOfATrimmedRendersAudio) {
    write("SONG.MOD", infoMod());
    const ToolRun info = render({"--info", "--json", "SONG.MOD"});
    ASSERT_EQ(info.code, 0) << info.err;
    const json facts = json::parse(info.out);
    const ToolRun wav = render({"--trim-start", "--wav", "song.wav", "SONG.MOD"});
    ASSERT_EQ(wav.code, 0) << wav.err;
    const AudioFile audio = readAudioFile(path("song.wav"));
    // Frames become milliseconds, are rounded, and go back to seconds. render_seconds needs the
    // same rounding for the two doubles to be equal.
    EXPECT_DOUBLE_EQ(facts["render_seconds"].get<double>(), std::round(audio.frames() * 1000.0 / 44100) / 1000);
    // The audio starts one tick into the song, where the first row sounds.
    EXPECT_NEAR(facts["render_seconds"].get<double>(), songSeconds(ModRows, 6, 125) - tickSeconds(125), 0.002);
}

TEST_F(ModuleInfoTest, TextNamesTheSameFacts) {
    write("SONG.MOD", infoMod());
    write("SONG.XM", infoXm());
    const ToolRun run = render({"--info", "SONG.MOD", "SONG.XM"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> shown = lines(run.out);
    // Must be filled before the list below, which copies them into strings. "Length      22.907 s"
    // is 20 characters, well inside 32.
    char modLength[32], xmLength[32];
    std::snprintf(modLength, sizeof modLength, "Length      %.3f s", songSeconds(ModRows, 6, 125));
    std::snprintf(xmLength, sizeof xmLength, "Length      %.3f s", songSeconds(XmRows, 4, 150));
    const std::vector<std::string> expected = {
        "File        SONG.MOD",
        "Format      M.K.",
        "Name        info mod",
        "Channels    4",
        "Orders      3",
        "Patterns    2",
        "Speed       6 at 125 BPM",
        "Instruments 31",
        "            01 lead",
        "            02 bass",
        modLength,
        "",
        "File        SONG.XM",
        "Format      Extended Module:",
        "Tracker     orlo test builder",
        "Name        info xm",
        "Channels    18",
        "Orders      2",
        "Patterns    2",
        "Speed       4 at 150 BPM",
        "Instruments 2",
        "            01 keys (2 samples: low, high)",
        "            02 empty (no sample)",
        "Notes       [more than 16 channels]",
        xmLength,
    };
    // In this order, each line beginning one of the output's.
    size_t at = 0;
    // at moves forward and is not set back between expected lines, which ties down their order.
    // rfind with position 0 tests how a line begins, so the output may hold further lines and
    // longer ones.
    for (const std::string& line : expected) {
        while (at < shown.size() && shown[at].rfind(line, 0) != 0) ++at;
        EXPECT_LT(at, shown.size()) << "missing: " << line << "\n" << run.out;
        if (at == shown.size()) break;
    }
    // The empty slots are not listed.
    EXPECT_EQ(run.out.find("            03"), std::string::npos) << run.out;
}

// A bad file costs the run its exit code but not its output: the good files before and after it
// are still told, in both forms.
TEST_F(ModuleInfoTest, AFileThatIsNotAModuleIsNamedAndTheOthersPrint) {
    write("A.MOD", infoMod());
    write("NOTES.MOD", {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g', '\n'});
    write("B.XM", infoXm());
    for (const bool asJson : {true, false}) {
        SCOPED_TRACE(asJson ? "json" : "text");
        std::vector<std::string> arguments = {"--info", "A.MOD", "NOTES.MOD", "MISSING.MOD", "B.XM"};
        // Goes in right after --info, so that the files keep their order.
        if (asJson) arguments.insert(arguments.begin() + 1, "--json");
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("orlo-render: NOTES.MOD: not a module"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("orlo-render: MISSING.MOD: no such file"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("NOTES.MOD"), std::string::npos) << run.out;
        if (asJson) {
            const std::vector<json> objects = jsonLines(run.out);
            ASSERT_EQ(objects.size(), 2u) << run.out;
            EXPECT_EQ(objects[0]["file"], "A.MOD");
            EXPECT_EQ(objects[1]["file"], "B.XM");
        } else {
            EXPECT_NE(run.out.find("File        A.MOD\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("File        B.XM\n"), std::string::npos) << run.out;
        }
    }
}

// A folder and a ZIP are spelled out into their modules, while a name the player itself completes,
// such as songs/one, is told as it was given.
TEST_F(ModuleInfoTest, EachModuleIsNamedAsTheCommandsNameIt) {
    std::filesystem::create_directories(path("songs"));
    write("songs/ONE.MOD", infoMod());
    write("songs/TWO.XM", infoXm());
    write("songs/README.TXT", {'r', 'e', 'a', 'd', '\n'});
    writeZip(path("PACK.ZIP"), {{"inner.mod", infoMod()}, {"other.xm", infoXm()}});
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> files;
    } cases[] = {
        {{"songs"}, {"songs/ONE.MOD", "songs/TWO.XM"}},
        // A wildcard's run passes over the file that is not a module.
        {{"songs/*.*"}, {"songs/ONE.MOD", "songs/TWO.XM"}},
        {{"songs/*.mod"}, {"songs/ONE.MOD"}},
        // Without extension the player plays the first module it matches.
        {{"songs/t*"}, {"songs/t*"}},
        {{"PACK.ZIP"}, {"PACK.ZIP:inner.mod", "PACK.ZIP:other.xm"}},
        {{"songs/one"}, {"songs/one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> arguments = {"--info", "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = render(arguments);
        // README.TXT lies in songs throughout. A file met through a folder or a wildcard that is
        // no module leaves the code at 0, unlike NOTES.MOD above, which was named outright.
        EXPECT_EQ(run.code, 0) << run.err;
        std::vector<std::string> files;
        for (const json& object : jsonLines(run.out)) files.push_back(object["file"]);
        EXPECT_EQ(files, c.files);
    }
}

TEST_F(ModuleInfoTest, ASongThatDoesNotEndIsToldAtTheLimit) {
    write("LOOP.MOD", endlessMod());
    const ToolRun run = render({"--info", "--json", "--seconds", "3", "LOOP"});
    ASSERT_EQ(run.code, 0) << run.err;
    const json facts = json::parse(run.out);
    EXPECT_EQ(facts["file"], "LOOP");
    EXPECT_EQ(facts["ends"], false);
    // No end was reached, so there is no length to tell: both values are null, not 0 and not the
    // limit.
    EXPECT_TRUE(facts["seconds"].is_null());
    EXPECT_TRUE(facts["render_seconds"].is_null());
    EXPECT_EQ(facts["limit_seconds"], 3);

    const ToolRun text = render({"--info", "--seconds", "3", "LOOP"});
    EXPECT_NE(text.out.find("Length      not ended at the run's limit of 3.000 s"), std::string::npos) << text.out;
}

// An IT file's song message is told line by line: lines end with CR, the
// text at its first NUL, and a stated length past the file keeps what the
// file holds. Other songs have none.
TEST_F(ModuleInfoTest, TheSongMessageOfAnItFileIsToldLineByLine) {
    // length is the size the file states for the message, apart from the text itself, so that a
    // case can state more than there is.
    const auto itSong = [](std::optional<std::string> message, std::optional<uint16_t> length) {
        modules::ItModule it;
        it.orders = {0, 255};
        it.patterns.resize(1);
        it.message = std::move(message);
        it.messageLength = length;
        return modules::buildIt(it);
    };
    struct Case {
        const char* name;
        std::optional<std::string> message;
        std::optional<uint16_t> length;
        std::vector<std::string> lines;
    };
    // In LINES.IT the blanks ending a line and the empty lines ending the message are dropped,
    // while the empty line in the middle stays. The text of NUL.IT is 19 bytes; the count is
    // passed because the string would otherwise end at the NUL. "cut short" has 9 bytes against
    // the 60000 stated.
    const Case cases[] = {
        {"NONE.IT", std::nullopt, std::nullopt, {}},
        {"LINES.IT", std::string("Goin' march\rby\r\rsomebody  \r\r"), std::nullopt,
         {"Goin' march", "by", "", "somebody"}},
        {"NUL.IT", std::string("first\rsecond\0hidden", 19), std::nullopt, {"first", "second"}},
        {"PAST.IT", std::string("cut short"), 60000, {"cut short"}},
    };
    std::vector<std::string> arguments = {"--info", "--json"};
    for (const Case& c : cases) {
        write(c.name, itSong(c.message, c.length));
        arguments.push_back(c.name);
    }
    write("SONG.MOD", infoMod());
    arguments.push_back("SONG.MOD");
    const ToolRun run = render(arguments);
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<json> objects = jsonLines(run.out);
    // One object for each case in the same order, then the MOD's; the loop pairs them by index.
    ASSERT_EQ(objects.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(objects[i]["message"].get<std::vector<std::string>>(), cases[i].lines);
    }
    EXPECT_TRUE(objects.back()["message"].empty());

    // Lines after the first are indented by 12 columns to stand under it, but the empty one is
    // printed without blanks.
    const ToolRun text = render({"--info", "LINES.IT"});
    EXPECT_NE(text.out.find("Message     Goin' march\n            by\n\n            somebody\n"), std::string::npos)
        << text.out;
}

TEST_F(ModuleInfoTest, OptionsThatWriteOrTypeAreUsageErrors) {
    write("SONG.MOD", infoMod());
    const std::vector<std::vector<std::string>> cases = {
        {"--json", "SONG.MOD"},
        {"--info", "--wav", "x.wav", "SONG.MOD"},
        {"--info", "--out-dir", "out", "SONG.MOD"},
        {"--info", "--trace", "x.trace", "SONG.MOD"},
        {"--info", "--snap", "1:x.txt", "SONG.MOD"},
        {"--info", "--keys", "1:esc", "SONG.MOD"},
        {"--info", "--json=yes", "SONG.MOD"},
        {"--info", "--start", "1", "SONG.MOD"},
        {"--info", "--end", "1", "SONG.MOD"},
        {"--info", "--repeat", "1", "SONG.MOD"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        const ToolRun run = render(arguments);
        EXPECT_EQ(run.code, 2);
        // The first case has no --info, and --json=yes is no clash of two options, so these two
        // are checked without this message.
        if (arguments[0] == "--info" && arguments[1] != "--json=yes") {
            EXPECT_NE(run.err.find("--info and " + arguments[1] + " exclude each other"), std::string::npos)
                << run.err;
        }
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("orlo-render --help"), std::string::npos) << run.err;
    }
    // The refusal has to come before outputs are prepared: --out-dir did not even make its folder.
    EXPECT_FALSE(std::filesystem::exists(path("out")));
}

// An output given on the command line clashes with --info, but one from the configuration file
// gives way to it, so the same file can serve both kinds of run.
TEST_F(ModuleInfoTest, OutputsOfTheConfigurationFileAreLeftUnused) {
    write("SONG.MOD", infoMod());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the command reads it.
    std::ofstream(path("config")) << "wav = \"song.wav\"\ntrim-start = true\njson = true\n";
    const ToolRun info = render({"--config", "config", "--info", "SONG.MOD"});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(json::parse(info.out)["file"], "SONG.MOD");
    EXPECT_FALSE(std::filesystem::exists(path("song.wav")));
    // Without --info, the file's json is passed over and the render writes its audio.
    const ToolRun render = this->render({"--config", "config", "SONG.MOD"});
    EXPECT_EQ(render.code, 0) << render.err;
    EXPECT_TRUE(std::filesystem::exists(path("song.wav")));
}

}  // namespace
