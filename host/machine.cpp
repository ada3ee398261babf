/*
 * Assembles the emulated PC: memory, port bus, processor, sound, keyboard, video modes and clock
 * are reset first, then the environment, clock mode and sound card are set for a test or a real
 * run. A real run may also add frame output and a window, each with an exit step that closes it.
 */
#include "host/machine.h"

#include "host/bus.h"
#include "host/clock.h"
#include "host/cpu.h"
#include "host/dos.h"
#include "host/frames.h"
#include "host/keyboard.h"
#include "host/memory.h"
#include "host/sound.h"
#include "host/vesa.h"
#include "host/window.h"

namespace host {

namespace {

void buildDevices(bool offer320, bool offer640, uint64_t extendedKb) {
    // Sizes are in bytes: the default 64 * 1024 KB gives 67,108,864.
    memory::configure(memory::conventionalEnd - memory::conventionalFirst, extendedKb * 1024);
    bus::reset();
    cpu::reset();
    sound::installControllers();
    keyboard::reset();
    keyboard::install();
    vesa::setModes(vesa::standardModes(offer320, offer640));
    vesa::setModeChangeHook(nullptr);
    clock::reset();
}

}  // namespace

void buildTestMachine(bool offer320, bool offer640, uint64_t extendedKb) {
    buildDevices(offer320, offer640, extendedKb);
    dos::clearExitSteps();
    // A list holding just its terminator, so tests do not depend on the caller's environment.
    char* none[] = {nullptr};
    dos::buildEnvironment(none);
    clock::setKind(clock::Kind::offline);
    sound::installCard(0x220);
}

bool buildMachine(const Options& options, char** hostEnvironment, std::string& error) {
    buildDevices(options.offer320, options.offer640, options.memoryKb);
    dos::buildEnvironment(hostEnvironment);

    clock::Settings settings;
    settings.fps = options.fps;
    settings.start = options.start;
    settings.end = options.end;
    settings.vsync = options.vsync;
    clock::configure(settings);
    // A window with a start time runs offline, unseen, up to it and then goes live with sound.
    const bool runAhead = !options.offline && options.start > 0.0;
    // With a start of 12.5 and no offline option the clock begins offline; with a start of 0 it is
    // realtime at once.
    clock::setKind(options.offline || runAhead ? clock::Kind::offline : clock::Kind::realtime);
    sound::installCard(options.cardBase);
    if (runAhead) clock::setGoLive(sound::goRealtime);

    if (!options.frames.empty()) {
        // Done before the window opens, so a folder that cannot be written fails the run without
        // showing one.
        if (!frames::open(options.frames, options.fps, error)) return false;
        dos::addExitStep(frames::finish);
    }
    if (!options.offline) {
        window::Settings w;
        w.scale = options.scale;
        w.fullscreen = options.fullscreen;
        w.vsync = options.vsync;
        // Failure here is no error: the mode list set by buildDevices is emptied and the build
        // still succeeds.
        if (window::open(w)) {
            dos::addExitStep(window::close);
        } else {
            // No display: as far as the show can tell, a video card without modes.
            vesa::setModes({});
        }
    }
    return true;
}

}  // namespace host
