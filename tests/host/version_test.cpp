#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <png.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/version.h"

namespace {

// "2.26.5": three numbers with points between them.
bool isVersion(const std::string& text) {
    int points = 0;
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && digit) {
            ++points;
            digit = false;
        } else {
            return false;
        }
    }
    return points == 2 && digit;
}

// The versions of a "built with" or "running with" line, after its lead.
void expectLibraries(const std::string& line, const std::string& lead) {
    ASSERT_EQ(line.rfind(lead, 0), 0u) << line;
    std::istringstream in(line.substr(lead.size()));
    std::string sdl, sdlVersion, png, pngVersion, sndfile, sndfileVersion;
    in >> sdl >> sdlVersion >> png >> pngVersion >> sndfile >> sndfileVersion;
    EXPECT_EQ(sdl + png + sndfile, "SDLlibpnglibsndfile") << line;
    EXPECT_TRUE(isVersion(sdlVersion.substr(0, sdlVersion.size() - 1))) << line;
    EXPECT_TRUE(isVersion(pngVersion.substr(0, pngVersion.size() - 1))) << line;
    EXPECT_TRUE(isVersion(sndfileVersion)) << line;
}

}  // namespace

TEST(Version, Shape) {
    const std::string text = host::versionText("intro24");
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(lines[0], "intro24 " INTRO_VERSION);
    const size_t build = lines[1].find(" build, ");
    EXPECT_NE(build, std::string::npos) << lines[1];
    EXPECT_GT(build, 0u);
    const std::string compiler = lines[1].substr(build + 8);
    EXPECT_TRUE(compiler.rfind("g++ ", 0) == 0 || compiler.rfind("clang ", 0) == 0) << lines[1];
    expectLibraries(lines[2], "built with   ");
    expectLibraries(lines[3], "running with ");
}

TEST(Version, LibrariesAsBuiltAndAsLoaded) {
    const std::string text = host::versionText("intro32");
    SDL_version running;
    SDL_GetVersion(&running);
    const std::string sdl = std::to_string(running.major) + "." + std::to_string(running.minor) + "." +
                            std::to_string(running.patch);
    const size_t runningLine = text.find("running with SDL " + sdl + ", libpng " + png_get_libpng_ver(nullptr));
    EXPECT_NE(runningLine, std::string::npos) << text;
    EXPECT_NE(text.find("built with   SDL "), std::string::npos) << text;
    EXPECT_NE(text.find(", libpng " PNG_LIBPNG_VER_STRING ", libsndfile "), std::string::npos) << text;
}
