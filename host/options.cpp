/*
 * Turns the command line into an Options value and writes the help text, both from one table, so
 * an option's parsing and its help line cannot drift apart. Each argument is looked up in the
 * table, and the entry's function checks the value and stores it. Rules that span several options
 * run after the last argument, since options may come in any order. Errors grow on their way up:
 * the entry gives a reason, the parser puts the option's name before it, and the outermost call
 * makes the whole text printable. The table is built during static initialization, so the
 * initializer of a global elsewhere cannot count on it.
 */
#include "host/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/message.h"
#include "platform/platform.h"

namespace host {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only: no sign, no space, no base prefix.
bool allDigits(const std::string& s, size_t from, size_t to) {
    // An empty range fails, which is what refuses "", a lone "." and the missing minutes in ":30".
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (!isDigit(s[i])) return false;
    return true;
}

// D+, D+.D* or .D+ : plain decimal, nothing else strtod would take (hex, exponents, spaces, signs).
bool plainDecimal(const std::string& s) {
    // Only the first dot splits the text; a second one lands in a digits-only part and fails, as
    // "2.3" does in "1.2.3".
    const size_t dot = s.find('.');
    if (dot == std::string::npos) return allDigits(s, 0, s.size());
    if (dot == 0) return allDigits(s, 1, s.size());
    return allDigits(s, 0, dot) && (dot + 1 == s.size() || allDigits(s, dot + 1, s.size()));
}

}  // namespace

bool parseInteger(const char* text, long long low, long long high, long long& out) {
    if (!text) return false;
    const std::string s = text;
    // Eighteen digits stay below the limit of long long (about 9.2 * 10^18), so stoll cannot
    // throw. Leading zeros count towards the eighteen.
    if (!allDigits(s, 0, s.size()) || s.size() > 18) return false;
    const long long v = std::stoll(s);
    // out is written only after the range test, so a refused text leaves the caller's value as it
    // was.
    if (v < low || v > high) return false;
    out = v;
    return true;
}

bool parseSeconds(const char* text, double& out) {
    if (!text) return false;
    const std::string s = text;
    // M:SS or M:SS.ss, as the title shows a time.
    const size_t colon = s.find(':');
    double v = 0.0;
    if (colon != std::string::npos) {
        // The position of the colon is the number of minute digits, so this allows one to nine of
        // them.
        if (!allDigits(s, 0, colon) || colon > 9) return false;
        const std::string rest = s.substr(colon + 1);
        // Seconds after a colon take exactly two digits, 00 to 59: "1:5" and "1:60" are refused.
        if (rest.size() < 2 || !isDigit(rest[0]) || !isDigit(rest[1]) || rest[0] > '5') return false;
        // A third character must be the dot of a fraction, so "1:300" fails while "1:30.5" goes
        // on.
        if (rest.size() > 2 && (rest[2] != '.' || !plainDecimal(rest))) return false;
        // "1:30.5" gives 1 * 60 + 30.5 = 90.5. The checks above have already fixed the form, so
        // the conversions meet nothing but digits and a dot.
        v = std::stod(s.substr(0, colon)) * 60.0 + std::strtod(rest.c_str(), nullptr);
    } else {
        if (!plainDecimal(s) || s.size() > 30) return false;
        v = std::strtod(s.c_str(), nullptr);
    }
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

namespace {

// value must not be null, because the error text is built from it; the parser hands a valued
// option a real string every time. low and high appear in the message, so it follows the range
// given in the table.
bool integerOption(const char* value, long long low, long long high, long long& out, std::string& error) {
    if (parseInteger(value, low, high, out)) return true;
    error = "'" + std::string(value) + "' is not a whole number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
}

bool secondsOption(const char* value, double& out, std::string& error) {
    if (parseSeconds(value, out)) return true;
    error = "'" + std::string(value) + "' is not a time: seconds (90, 90.5) or M:SS (1:30, 1:30.5)";
    return false;
}

// The order here is the order of the lines in the help. The lambdas capture nothing, as they must
// to convert to the plain function pointer in OptionEntry. Flags return the assignment itself,
// whose value is true and so reports success.
const std::vector<OptionEntry> table = {
    {"--fullscreen", nullptr, "start fullscreen (F11 or Alt+Enter toggles)",
     [](Options& o, const char*, std::string&) { return o.fullscreen = true; }},
    {"--scale", "N", "window and video scale, integer, nearest-neighbour (default: fits, up to 3; video 1)",
     [](Options& o, const char* v, std::string& e) {
         long long n;
         if (!integerOption(v, 1, 16, n, e)) return false;
         o.scale = static_cast<int>(n);
         return true;
     }},
    {"--fps", "N", "frames per second, default 60; 0 = as fast as possible (window only)",
     [](Options& o, const char* v, std::string& e) {
         long long n;
         // Zero is accepted here even if an offline output is also asked for; that pair is refused
         // once all arguments are known.
         if (!integerOption(v, 0, 1000, n, e)) return false;
         o.fps = static_cast<int>(n);
         return true;
     }},
    {"--vsync", nullptr, "present on the display's vertical retrace (it paces the frames then)",
     [](Options& o, const char*, std::string&) { return o.vsync = true; }},
    {"--start", "SECONDS", "begin at that moment (seconds or M:SS); everything before it runs offline, unseen",
     [](Options& o, const char* v, std::string& e) { return secondsOption(v, o.start, e); }},
    {"--end", "SECONDS", "stop at that moment (seconds or M:SS) instead of the show's end",
     [](Options& o, const char* v, std::string& e) { return secondsOption(v, o.end, e); }},
    {"--frames", "DIR", "render offline to DIR/NNNNNN.png (frame = seconds x fps) and DIR/frames.csv",
     [](Options& o, const char* v, std::string& e) {
         // "--frames=" arrives as an empty string. It is refused because an empty field in Options
         // means that the option was not given.
         if (!*v) {
             e = "needs a directory";
             return false;
         }
         o.frames = v;
         // Sets the offline mark and returns true in one step. --timeline and --stems leave the
         // mark alone, so the frame rate rule for offline outputs does not apply to them by
         // themselves.
         return o.offline = true;
     }},
    {"--timeline", "FILE", "write the sync block after every tick as CSV (alone: then exit); - for standard output",
     [](Options& o, const char* v, std::string& e) {
         if (!*v) {
             e = "needs a file name";
             return false;
         }
         o.timeline = v;
         return true;
     }},
    {"--wav", "FILE", "render the sound offline (16-bit mono 44,100 Hz WAV); - for standard output",
     [](Options& o, const char* v, std::string& e) {
         if (!*v) {
             e = "needs a file name";
             return false;
         }
         o.wav = v;
         return o.offline = true;
     }},
    {"--video", "FILE", "render offline through ffmpeg: .mp4, .mkv, .webm with sound; .gif, .webp clips (--end)",
     [](Options& o, const char* v, std::string& e) {
         if (!*v) {
             e = "needs a file name";
             return false;
         }
         o.video = v;
         return o.offline = true;
     }},
    {"--jobs", "N", "encoders working beside the show: PNG for --frames, H.264 for .mp4 and .mkv (1 to 256; default: one per core)",
     [](Options& o, const char* v, std::string& e) {
         long long n;
         if (!integerOption(v, 1, 256, n, e)) return false;
         o.jobs = static_cast<int>(n);
         return true;
     }},
    {"--size", "1080p|1440p|2160p", "video for sharing: the largest whole scale that fits, centred on 16:9 with bars",
     [](Options& o, const char* v, std::string& e) {
         const std::string s = v;
         if (s == "1080p") o.size = 1080;
         else if (s == "1440p") o.size = 1440;
         else if (s == "2160p") o.size = 2160;
         else {
             e = "'" + s + "' is not one of 1080p, 1440p, 2160p";
             return false;
         }
         return true;
     }},
    {"--stems", "DIR", "write the soundtrack voice by voice as 32-bit float WAVs to DIR (alone: then exit)",
     [](Options& o, const char* v, std::string& e) {
         if (!*v) {
             e = "needs a directory";
             return false;
         }
         o.stems = v;
         return true;
     }},
    {"--benchmark", nullptr, "offline, no files: time start-up, every scene and the synthesizer; print a table",
     [](Options& o, const char*, std::string&) { return o.benchmark = o.offline = true; }},
    {"--card", "PORT|none", "the sound card's jumpered base port (hex, default 220) or none",
     [](Options& o, const char* v, std::string& e) {
         const std::string s = v;
         if (s == "none") {
             o.cardBase = -1;
             return true;
         }
         // A jumper sets a base on a 16-port boundary; the card decodes base..base+107h.
         char* end = nullptr;
         errno = 0;
         // A text of the wrong length becomes -1 without a conversion, and end stays null. The
         // range test below must therefore come before *end is read.
         const long port = s.empty() || s.size() > 4 ? -1 : std::strtol(s.c_str(), &end, 16);
         // The low hex digit must be 0, so 220 passes and 225 does not. The top base FEF0h ends at
         // FFF7h, within 16-bit port numbers; FF00h would reach 10007h. Testing the first
         // character refuses the sign or space that strtol would skip, as in "+220".
         if (errno != 0 || port < 0x100 || port > 0xFEF0 || (port & 0xF) != 0 || *end != '\0' ||
             !std::isxdigit(static_cast<unsigned char>(s[0]))) {
             e = "'" + s + "' is not a port from 100 to FEF0 (hex, a multiple of 10) or none";
             return false;
         }
         o.cardBase = static_cast<int>(port);
         return true;
     }},
    {"--vesa", "LIST", "modes the video card offers: 320x240, 640x480, both (default) or none",
     [](Options& o, const char* v, std::string& e) {
         const std::string s = v;
         // Every accepted word sets both fields, since both start out true and an untouched one
         // would stay on offer.
         if (s == "320x240") o.offer320 = true, o.offer640 = false;
         else if (s == "640x480") o.offer320 = false, o.offer640 = true;
         else if (s == "both") o.offer320 = o.offer640 = true;
         else if (s == "none") o.offer320 = o.offer640 = false;
         else {
             e = "'" + s + "' is not one of 320x240, 640x480, both, none";
             return false;
         }
         return true;
     }},
    {"--memory", "KB", "size of extended memory in kilobytes (default 65536)",
     [](Options& o, const char* v, std::string& e) {
         long long n;
         // The upper limit is 4,194,304 KB, which is 4 GB; 0 is allowed.
         if (!integerOption(v, 0, 4 * 1024 * 1024, n, e)) return false;
         o.memoryKb = static_cast<uint64_t>(n);
         return true;
     }},
    {"--help", nullptr, "show this text (also -h)", [](Options& o, const char*, std::string&) { return o.help = true; }},
    {"--version", nullptr, "show the version",
     [](Options& o, const char*, std::string&) { return o.version = true; }},
};

}  // namespace

const std::vector<OptionEntry>& optionTable() { return table; }

const std::vector<ViewerKey>& viewerKeys() {
    static const std::vector<ViewerKey> keys = {
        {"Esc", "end the show (so does closing the window)"},
        {"Space", "pause and resume picture and sound together"},
        {"Left, Right", "5 seconds back, forward (a moment not yet reached is run ahead to)"},
        {"Page Up, Page Down", "the start of the previous, next part as the soundtrack plays them"},
        {"Home", "the beginning"},
        {", .", "while paused: one frame back, forward"},
        {"M", "mute and unmute"},
        {"+ -", "louder, softer (the window's sound only, never a --wav file)"},
        {"F12", "save the frame on screen as screenshot-MMmSS.CCs.png in the current folder"},
        {"F11, Alt+Enter", "fullscreen on and off"},
    };
    return keys;
}

namespace {

std::string seconds(double s) {
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: 90.0 prints as "90", 90.5 as
    // "90.5".
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// One rule for every output: the chosen window must hold at least one frame. The first frame
// shown is the first at or after the start; --end presses Esc once the show time reaches it, and
// the show's frame loop sees its end flag up to two card halves (2,048 samples) before the sound
// reaches the show's end.
bool windowHoldsAFrame(const Options& options, std::string& error) {
    // Keeps a start that lies on a frame from being pushed to the next one when the multiplication
    // lands a hair above a whole number.
    const double slack = 1e-9;
    // 2,048 samples at 44,100 Hz are about 0.046 seconds.
    const double last = platform::showLength() - 2048.0 / 44100.0;
    double first = options.start;
    // Rounds the start up to the frame grid: 0.51 at 60 fps is 30.6 frames, so frame 31 at about
    // 0.5167 is the first. With fps 0 there is no grid and the start itself counts.
    if (options.fps > 0) first = std::ceil((options.start - slack) * options.fps) / options.fps;
    if (options.end >= 0.0 && options.end <= options.start) {
        error = "--end " + seconds(options.end) + " is not after --start " + seconds(options.start) +
                ": the window is empty";
        return false;
    }
    if (first >= last) {
        error = "--start: " + seconds(options.start) + " leaves no frame before the show's end at " +
                seconds(platform::showLength()) + " seconds";
        return false;
    }
    // A window can have length and still fall between two frames: 0.51 to 0.515 at 60 fps ends
    // before frame 31. A first frame at 0 is exempt, as the end is already known to lie after the
    // start.
    if (options.end >= 0.0 && first > 0.0 && first + slack >= options.end) {
        error = "the window from " + seconds(options.start) + " to " + seconds(options.end) + " seconds holds no frame at " +
                std::to_string(options.fps) + " fps";
        return false;
    }
    return true;
}

bool parseArguments(int argc, char** argv, Options& options, std::string& error) {
    // Holds the names from the table, not the text as typed, so "-h" and "--help" count as the
    // same option.
    std::set<std::string> given;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h") arg = "--help";
        std::string name = arg;
        const char* value = nullptr;
        // Owns the characters that value points to for the "--name=value" form. It lasts for one
        // pass of the loop, so an entry has to copy what it keeps, as the string fields of Options
        // do.
        std::string inlineValue;
        const size_t eq = arg.find('=');
        // Splits at the first '=', so "--wav=a=b.wav" names the file "a=b.wav". An argument
        // without the two dashes stays whole and is reported as typed.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& e : table)
            if (name == e.name) entry = &e;
        if (!entry) {
            error = (arg.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + arg + "' (see --help)";
            return false;
        }
        if (entry->valueName) {
            // name differs from arg only after a split, so an inline value wins and the next
            // argument is left for the next pass.
            if (eq != std::string::npos && name != arg) {
                value = inlineValue.c_str();
            } else if (i + 1 < argc) {
                // The next argument is taken as it stands, even with a leading dash; this is how
                // "-" for standard output gets through.
                value = argv[++i];
            } else {
                error = std::string(entry->name) + " needs a value " + entry->valueName;
                return false;
            }
        } else if (name != arg) {
            error = std::string(entry->name) + " takes no value";
            return false;
        }
        // A second value would silently replace the first: which one the user meant is unknown.
        if (!given.insert(entry->name).second) {
            error = std::string(entry->name) + " is given twice";
            return false;
        }
        std::string reason;
        if (!entry->apply(options, value, reason)) {
            error = std::string(entry->name) + ": " + reason;
            return false;
        }
    }
    // Has to wait until the loop is done, as --fps may come before or after the option that makes
    // the run offline.
    if (options.offline && options.fps == 0) {
        error = "--fps 0 is for the window only; offline outputs need a frame rate";
        return false;
    }
    return windowHoldsAFrame(options, error);
}


}  // namespace

// Fields not named on the command line keep what the caller put in them. After a failure, options
// still holds what the arguments before the bad one set.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    if (parseArguments(argc, argv, options, error)) return true;
    error = printable(error);
    return false;
}

std::string usage(const char* program) {
    std::string text = std::string("usage: ") + program +
                       " [options]\n"
                       "Without options the show runs in a window with its sound; Esc or its end ends it.\n\n";
    for (const OptionEntry& e : table) {
        std::string left = std::string("  ") + e.name;
        if (e.valueName) left += std::string(" ") + e.valueName;
        // Help starts at column 22 when the left part is shorter: "  --scale N" is 11 characters
        // and gets 11 spaces. A longer one, such as --size with 26, is followed by two spaces
        // instead.
        if (left.size() < 22) left.resize(22, ' ');
        else left += "  ";
        text += left + e.help + "\n";
    }
    text += "\nKeys in the window:\n";
    for (const ViewerKey& k : viewerKeys()) {
        std::string left = std::string("  ") + k.name;
        // The longest key name now has 18 characters, 20 with the indent. A name of 20 or more
        // would run straight into its help, as there is no fallback gap here.
        if (left.size() < 22) left.resize(22, ' ');
        text += left + k.help + "\n";
    }
    return text;
}

}  // namespace host
