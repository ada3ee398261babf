/*
 * Puts together the --version text from build-time macros and from calls that ask the loaded
 * libraries for their own versions, so the two lines can differ.
 */
#include "host/version.h"

#include <SDL2/SDL.h>
#include <png.h>
#include <sndfile.h>

#include <cstring>

#ifndef INTRO_BUILD_TYPE
#define INTRO_BUILD_TYPE ""
#endif
#ifndef INTRO_SNDFILE_VERSION
// Stands in when the build does not pass the libsndfile version it compiled against.
#define INTRO_SNDFILE_VERSION "unknown"
#endif

namespace host {

namespace {

std::string sdlVersion(const SDL_version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// libsndfile names itself "libsndfile-1.2.0".
std::string sndfileVersion() {
    const char* text = sf_version_string();
    if (!text) return "unknown";
    // Keeps what follows the last dash, so "libsndfile-1.2.0" gives "1.2.0"; a text without a dash
    // is returned whole.
    const char* dash = std::strrchr(text, '-');
    return dash ? dash + 1 : text;
}

// Clang is tested first because it defines __GNUC__ as well and would otherwise be named g++.
std::string compiler() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#else
    return "an unknown compiler";
#endif
}

}  // namespace

std::string versionText(const char* program) {
    SDL_version built;
    SDL_VERSION(&built);
    SDL_version running;
    SDL_GetVersion(&running);
    const char* png = png_get_libpng_ver(nullptr);
    const std::string buildType = *INTRO_BUILD_TYPE ? INTRO_BUILD_TYPE : "no build type";

    std::string text = std::string(program) + " " INTRO_VERSION "\n";
    text += buildType + " build, " + compiler() + "\n";
    text += "built with   SDL " + sdlVersion(built) + ", libpng " PNG_LIBPNG_VER_STRING
            ", libsndfile " INTRO_SNDFILE_VERSION "\n";
    text += "running with SDL " + sdlVersion(running) + ", libpng " + (png ? png : "unknown") + ", libsndfile " +
            sndfileVersion() + "\n";
    return text;
}

}  // namespace host
