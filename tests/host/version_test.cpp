/*
 * Checks the version text twice: its whole shape against a pattern, then its library versions
 * against what SDL and libpng report themselves.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <png.h>

#include <regex>
#include <string>

#include "host/version.h"

namespace {

const std::string number = R"(\d+\.\d+\.\d+)";

}  // namespace

TEST(Version, Shape) {
    // The match must cover the whole text, so an extra line or a missing final newline fails.
    const std::string text = host::versionText("intro24");
    const std::regex shape("intro24 " INTRO_VERSION "\n"
                           "[A-Za-z]+ build, (g\\+\\+|clang) [^\n]+\n"
                           "built with   SDL " + number + ", libpng " + number + ", libsndfile " + number + "\n"
                           "running with SDL " + number + ", libpng " + number + ", libsndfile " + number + "\n");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(Version, LibrariesAsBuiltAndAsLoaded) {
    const std::string text = host::versionText("intro32");
    SDL_version running;
    SDL_GetVersion(&running);
    const std::string sdl = std::to_string(running.major) + "." + std::to_string(running.minor) + "." +
                            std::to_string(running.patch);
    // SDL and libpng are asked at run time here, which gives the loaded libraries;
    // PNG_LIBPNG_VER_STRING below is fixed by the header at compile time, and the two may differ.
    const size_t runningLine = text.find("running with SDL " + sdl + ", libpng " + png_get_libpng_ver(nullptr));
    EXPECT_NE(runningLine, std::string::npos) << text;
    EXPECT_NE(text.find("built with   SDL "), std::string::npos) << text;
    EXPECT_NE(text.find(", libpng " PNG_LIBPNG_VER_STRING ", libsndfile "), std::string::npos) << text;
}
