#include "host/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace host {

bool parseInteger(const char* text, long long low, long long high, long long& out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

bool parseSeconds(const char* text, double& out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0.0) return false;
    out = v;
    return true;
}

namespace {

bool integerOption(const char* value, long long low, long long high, long long& out, std::string& error) {
    if (parseInteger(value, low, high, out)) return true;
    error = "'" + std::string(value) + "' is not a whole number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
}

bool secondsOption(const char* value, double& out, std::string& error) {
    if (parseSeconds(value, out)) return true;
    error = "'" + std::string(value) + "' is not a number of seconds";
    return false;
}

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
         if (!integerOption(v, 0, 1000, n, e)) return false;
         o.fps = static_cast<int>(n);
         return true;
     }},
    {"--vsync", nullptr, "present on the display's vertical retrace (it paces the frames then)",
     [](Options& o, const char*, std::string&) { return o.vsync = true; }},
    {"--start", "SECONDS", "begin at that moment; everything before it runs offline, unseen",
     [](Options& o, const char* v, std::string& e) { return secondsOption(v, o.start, e); }},
    {"--end", "SECONDS", "stop at that moment instead of the end flag (the host presses Esc then)",
     [](Options& o, const char* v, std::string& e) { return secondsOption(v, o.end, e); }},
    {"--frames", "DIR", "render offline to DIR/NNNNNN.png (frame = seconds x fps) and DIR/frames.csv",
     [](Options& o, const char* v, std::string& e) {
         if (!*v) {
             e = "needs a directory";
             return false;
         }
         o.frames = v;
         return o.offline = true;
     }},
    {"--timeline", "FILE", "write the sync block after every tick as CSV (alone: then exit)",
     [](Options& o, const char* v, std::string& e) {
         if (!*v) {
             e = "needs a file name";
             return false;
         }
         o.timeline = v;
         return true;
     }},
    {"--wav", "FILE", "render the sound offline (what the card plays: 16-bit mono 44,100 Hz WAV)",
     [](Options& o, const char* v, std::string& e) {
         if (!*v) {
             e = "needs a file name";
             return false;
         }
         o.wav = v;
         return o.offline = true;
     }},
    {"--video", "FILE", "render offline to a video file (.mp4, .mkv, .webm) with sound, through ffmpeg",
     [](Options& o, const char* v, std::string& e) {
         if (!*v) {
             e = "needs a file name";
             return false;
         }
         o.video = v;
         return o.offline = true;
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
         const long port = s.empty() || s.size() > 4 ? -1 : std::strtol(s.c_str(), &end, 16);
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
         if (!integerOption(v, 0, 4 * 1024 * 1024, n, e)) return false;
         o.memoryKb = static_cast<uint64_t>(n);
         return true;
     }},
    {"--help", nullptr, "show this text", [](Options& o, const char*, std::string&) { return o.help = true; }},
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

// Arguments go into the message as typed; control bytes would break its one line (or drive the
// terminal), so they are shown as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

bool parseArguments(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg;
        const char* value = nullptr;
        std::string inlineValue;
        const size_t eq = arg.find('=');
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
            if (eq != std::string::npos && name != arg) {
                value = inlineValue.c_str();
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = std::string(entry->name) + " needs a value " + entry->valueName;
                return false;
            }
        } else if (name != arg) {
            error = std::string(entry->name) + " takes no value";
            return false;
        }
        std::string reason;
        if (!entry->apply(options, value, reason)) {
            error = std::string(entry->name) + ": " + reason;
            return false;
        }
    }
    if (options.end >= 0.0 && options.end < options.start) {
        error = "--end is before --start";
        return false;
    }
    // The end flag rises at the show's end: a later start would run ahead and show nothing.
    if (options.start >= platform::showLength()) {
        char text[96];
        std::snprintf(text, sizeof text, "--start: %g is not before the show's end at %g seconds", options.start,
                      platform::showLength());
        error = text;
        return false;
    }
    if (options.offline && options.fps == 0) {
        error = "--fps 0 is for the window only; offline outputs need a frame rate";
        return false;
    }
    return true;
}

}  // namespace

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
        if (left.size() < 22) left.resize(22, ' ');
        else left += "  ";
        text += left + e.help + "\n";
    }
    text += "\nKeys in the window:\n";
    for (const ViewerKey& k : viewerKeys()) {
        std::string left = std::string("  ") + k.name;
        if (left.size() < 22) left.resize(22, ' ');
        text += left + k.help + "\n";
    }
    return text;
}

}  // namespace host
