/*
 * Runs command lines through the option parser and compares the resulting values, the verdict and
 * the exact error text. A helper turns a list of strings into argc and argv, so each case is one
 * row of arguments with its expected outcome. Single values are checked for their form and range,
 * then options are checked against each other: duplicates, and a start, end and frame rate that
 * leave nothing to show. The usage text is held against the option table itself, so the two cannot
 * drift apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

// The outcome of one parse: options are examined when ok is true, the message in error when it is
// false.
struct Parsed {
    bool ok;
    host::Options options;
    std::string error;
};

Parsed parse(std::vector<std::string> args) {
    // The program name takes the place of argv[0]. It goes in before the pointers are collected,
    // since an insert moves the strings they would point to.
    args.insert(args.begin(), "intro32");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Parsed p;
    p.ok = host::parseOptions(static_cast<int>(argv.size()), argv.data(), p.options, p.error);
    return p;
}

}  // namespace

TEST(Options, Values) {
    const Parsed p = parse({"--fullscreen", "--scale", "2", "--fps=50", "--vsync", "--start", "1.25", "--end", "90",
                            "--frames", "out", "--vesa", "640x480", "--memory", "2048"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.fullscreen);
    EXPECT_EQ(p.options.scale, 2);
    EXPECT_EQ(p.options.fps, 50);
    EXPECT_TRUE(p.options.vsync);
    EXPECT_DOUBLE_EQ(p.options.start, 1.25);
    EXPECT_DOUBLE_EQ(p.options.end, 90.0);
    EXPECT_EQ(p.options.frames, "out");
    // No argument names offline: asking for frames in a directory turns it on.
    EXPECT_TRUE(p.options.offline);
    EXPECT_FALSE(p.options.offer320);
    EXPECT_TRUE(p.options.offer640);
    EXPECT_EQ(p.options.memoryKb, 2048u);

    const Parsed defaults = parse({});
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.options.fps, 60);
    // Zero and the negative end below mark options that were not given. Neither can be typed:
    // --scale starts at 1 and a time with a sign is refused.
    EXPECT_EQ(defaults.options.scale, 0);
    EXPECT_LT(defaults.options.end, 0.0);
    EXPECT_FALSE(defaults.options.offline);
    EXPECT_TRUE(defaults.options.offer320 && defaults.options.offer640);
}

TEST(Options, Rejected) {
    // Messages are compared whole, so a change of wording or of a range must be made here too. A
    // value that starts with a dash, as in --memory -1, is still taken as the value and refused as
    // such. Duplicates are found by option and not by spelling: --fps=30 with --fps 30, and -h
    // with --help, both count as given twice.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--nope"}, "unknown option '--nope' (see --help)"},
        {{"file"}, "unexpected argument 'file' (see --help)"},
        {{"--fps"}, "--fps needs a value N"},
        {{"--fps", "60x"}, "--fps: '60x' is not a whole number from 0 to 1000"},
        {{"--fps", "1001"}, "--fps: '1001' is not a whole number from 0 to 1000"},
        {{"--scale", "0"}, "--scale: '0' is not a whole number from 1 to 16"},
        {{"--memory", "-1"}, "--memory: '-1' is not a whole number from 0 to 4194304"},
        {{"--end", "nan"}, "--end: 'nan' is not a time: seconds (90, 90.5) or M:SS (1:30, 1:30.5)"},
        {{"--end", "-0.5"}, "--end: '-0.5' is not a time: seconds (90, 90.5) or M:SS (1:30, 1:30.5)"},
        {{"--start", ""}, "--start: '' is not a time: seconds (90, 90.5) or M:SS (1:30, 1:30.5)"},
        {{"--vesa", "all"}, "--vesa: 'all' is not one of 320x240, 640x480, both, none"},
        {{"--frames", ""}, "--frames: needs a directory"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--frames", "d", "--start", "3", "--end", "2"}, "--end 2 is not after --start 3: the window is empty"},
        {{"--frames", "d", "--fps", "0"}, "--fps 0 is for the window only; offline outputs need a frame rate"},
        {{"--start", "256.5"}, "--start: 256.5 leaves no frame before the show's end at 256.5 seconds"},
        {{"--wav", "a", "--wav", "b"}, "--wav is given twice"},
        {{"--fullscreen", "--fullscreen"}, "--fullscreen is given twice"},
        {{"--fps=30", "--fps", "30"}, "--fps is given twice"},
        {{"-h", "--help"}, "--help is given twice"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

TEST(Options, UsageListsEveryEntry) {
    const std::string text = host::usage("intro24");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the usage line.
    EXPECT_EQ(text.rfind("usage: intro24 [options]\n", 0), 0u);
    for (const auto& e : host::optionTable()) EXPECT_NE(text.find(e.name), std::string::npos) << e.name;
    for (const char* key : {"Esc", "Space", "F12", "F11", "Alt+Enter"}) EXPECT_NE(text.find(key), std::string::npos) << key;
}

// Numbers are plain decimal: what strtod or strtoll would also take (hex, exponents, spaces, signs)
// is refused. --start and --end take M:SS as the title shows a time.
TEST(Options, Numbers) {
    // A point needs a digit on at least one side, so "16." and ".5" pass and "." does not. After a
    // colon the seconds need two digits below 60: 1:30.5 is 60 + 30.5 = 90.5, while 1:5 and 1:60
    // are refused. The last --fps value is too large for 64 bits and must be refused, not wrapped
    // into range.
    const struct {
        const char* option;
        const char* value;
        bool ok;
        double seconds;  // --start and --end
    } cases[] = {
        {"--start", "16", true, 16},        {"--start", "16.25", true, 16.25}, {"--start", "16.", true, 16},
        {"--start", ".5", true, 0.5},       {"--start", "0", true, 0},         {"--start", "1:30", true, 90},
        {"--start", "1:30.5", true, 90.5},  {"--start", "0:05", true, 5},      {"--end", "4:16.4", true, 256.4},
        {"--start", "0x10", false, 0},      {"--start", "0x1p4", false, 0},    {"--start", "1e1", false, 0},
        {"--start", "16 ", false, 0},       {"--start", " 16", false, 0},      {"--start", "+16", false, 0},
        {"--start", "inf", false, 0},       {"--start", "1:5", false, 0},      {"--start", "1:60", false, 0},
        {"--start", ":30", false, 0},       {"--start", "1:30.", true, 90},    {"--start", "1:30:00", false, 0},
        {"--start", ".", false, 0},         {"--scale", "3", true, 0},         {"--scale", " 3", false, 0},
        {"--scale", "+3", false, 0},        {"--scale", "0x3", false, 0},      {"--scale", "3 ", false, 0},
        {"--memory", "1024", true, 0},      {"--memory", "1e3", false, 0},     {"--fps", "030", true, 0},
        {"--fps", "99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
        const Parsed p = parse({c.option, c.value});
        EXPECT_EQ(p.ok, c.ok) << p.error;
        if (!c.ok) {
            EXPECT_EQ(p.error.rfind(std::string(c.option) + ": '", 0), 0u) << p.error;
        } else if (std::string(c.option) == "--start") {
            EXPECT_DOUBLE_EQ(p.options.start, c.seconds);
        } else if (std::string(c.option) == "--end") {
            EXPECT_DOUBLE_EQ(p.options.end, c.seconds);
        }
    }
}

// One rule for every output and the window: the window of the show must hold at least one frame.
TEST(Options, EmptyWindowsAreRefused) {
    // Frame n begins at n / fps, and a frame counts if it begins at or after the start and before
    // the end. At 60 fps frame 60 begins at 1.0 and frame 61 at 1.0167, so 1.001 to 1.01 is empty
    // and 1.001 to 1.02 holds one. The last frame, 15389, begins at 256.483, which is why 256.49
    // is too late and 256.4 is not.
    const struct {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"--end", "0"}, false},
        {{"--start", "100", "--end", "100"}, false},
        {{"--start", "256.49"}, false},
        {{"--start", "256.49", "--wav", "x"}, false},
        {{"--start", "1.001", "--end", "1.01", "--frames", "d"}, false},  // between two frames at 60 fps
        {{"--start", "1.001", "--end", "1.02", "--frames", "d"}, true},
        {{"--start", "1.001", "--end", "1.01", "--frames", "d", "--fps", "1000"}, true},
        {{"--end", "0.001"}, true},
        {{"--start", "256.4"}, true},
        {{"--start", "4:16.4", "--fps", "1"}, false},  // the last frame at 1 fps begins at 256
        {{"--start", "255.5", "--fps", "1"}, true},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.ok, c.ok) << p.error;
    }
}

TEST(Options, ShortHelp) {
    // Help counts as a successful parse, so a caller has to look at the help flag as well as at
    // the result.
    const Parsed p = parse({"-h"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.help);
    EXPECT_NE(host::usage("intro32").find("-h"), std::string::npos);
}
