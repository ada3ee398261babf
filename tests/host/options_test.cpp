#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

struct Parsed {
    bool ok;
    host::Options options;
    std::string error;
};

Parsed parse(std::vector<std::string> args) {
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
    EXPECT_TRUE(p.options.offline);
    EXPECT_FALSE(p.options.offer320);
    EXPECT_TRUE(p.options.offer640);
    EXPECT_EQ(p.options.memoryKb, 2048u);

    const Parsed defaults = parse({});
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.options.fps, 60);
    EXPECT_EQ(defaults.options.scale, 0);
    EXPECT_LT(defaults.options.end, 0.0);
    EXPECT_FALSE(defaults.options.offline);
    EXPECT_TRUE(defaults.options.offer320 && defaults.options.offer640);
}

TEST(Options, Rejected) {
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
        {{"--end", "nan"}, "--end: 'nan' is not a number of seconds"},
        {{"--end", "-0.5"}, "--end: '-0.5' is not a number of seconds"},
        {{"--start", ""}, "--start: '' is not a number of seconds"},
        {{"--vesa", "all"}, "--vesa: 'all' is not one of 320x240, 640x480, both, none"},
        {{"--frames", ""}, "--frames: needs a directory"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--frames", "d", "--start", "3", "--end", "2"}, "--end is before --start"},
        {{"--frames", "d", "--fps", "0"}, "--fps 0 is for the window only; offline outputs need a frame rate"},
        {{"--start", "256.5"}, "--start: 256.5 is not before the show's end at 256.5 seconds"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

TEST(Options, UsageListsEveryEntry) {
    const std::string text = host::usage("intro24");
    EXPECT_EQ(text.rfind("usage: intro24 [options]\n", 0), 0u);
    for (const auto& e : host::optionTable()) EXPECT_NE(text.find(e.name), std::string::npos) << e.name;
    for (const char* key : {"Esc", "Space", "F12", "F11", "Alt+Enter"}) EXPECT_NE(text.find(key), std::string::npos) << key;
}
