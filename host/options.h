// The host's command line. None of the options changes the show; they choose the clock, the
// outputs and the virtual PC's equipment. The parser is a table: an option is one entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Options {
    bool fullscreen = false;
    int scale = 0;  // 0: the largest that fits, up to 3
    int fps = 60;   // 0: as fast as possible (realtime only)
    bool vsync = false;
    double start = 0.0;
    double end = -1.0;  // negative: the end flag ends the show
    std::string frames;    // --frames DIR
    std::string timeline;  // --timeline FILE
    std::string wav;       // --wav FILE
    std::string video;     // --video FILE
    bool benchmark = false;
    int jobs = 0;          // --jobs: PNG encoders for --frames, H.264 encoders for a video; 0: one per core
    int size = 0;          // --size: the sharing preset's height (1080, 1440, 2160); 0: none
    std::string stems;     // --stems DIR
    int cardBase = 0x220;  // --card: the sound card's jumpered base port; -1: no card
    bool offer320 = true;
    bool offer640 = true;
    uint64_t memoryKb = 64 * 1024;  // extended memory
    bool offline = false;           // an offline output was asked for
    bool help = false;
    bool version = false;
};

struct OptionEntry {
    const char* name;       // "--fps"
    const char* valueName;  // "N"; nullptr for a flag
    const char* help;
    // Takes the value (nullptr for a flag); on a bad value returns false and sets error to the
    // reason, which the parser prefixes with the option's name.
    bool (*apply)(Options& options, const char* value, std::string& error);
};

const std::vector<OptionEntry>& optionTable();

// The keys the window answers, as --help lists them.
struct ViewerKey {
    const char* name;
    const char* help;
};
const std::vector<ViewerKey>& viewerKeys();

// Parses argv. On a bad command line returns false with a one-line message in error.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

// The --help text.
std::string usage(const char* program);

// Value parsers the entries share; false on anything but a whole, in-range value.
bool parseInteger(const char* text, long long low, long long high, long long& out);
bool parseSeconds(const char* text, double& out);

}  // namespace host
