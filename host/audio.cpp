#include "host/audio.h"

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/message.h"
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/sound.h"

namespace host::audio {

namespace {

struct AudioRecord {
    SDL_AudioDeviceID device = 0;
    bool initialised = false;
    bool exitStepAdded = false;
};

AudioRecord state;

void callback(void*, Uint8* stream, int bytes) {
    machine::sound::fillPeriod(reinterpret_cast<int16_t*>(stream), bytes / 2);
}

}  // namespace

bool open(const char* consequence) {
    if (state.device != 0) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        host::report(std::string("no audio device could be opened (") + SDL_GetError() + "); " + consequence);
        return false;
    }
    state.initialised = true;
    SDL_AudioSpec want{};
    want.freq = machine::clock::sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = periodFrames;
    want.callback = callback;
    SDL_AudioSpec have{};
    // SDL converts if the device wants another format; the card always sees this one.
    state.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (state.device == 0) {
        host::report(std::string("no audio device could be opened (") + SDL_GetError() + "); " + consequence);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state.initialised = false;
        return false;
    }
    return true;
}

void resume() {
    if (state.device == 0) return;
    if (!state.exitStepAdded) {
        machine::dos::addExitStep(close);
        state.exitStepAdded = true;
    }
    SDL_PauseAudioDevice(state.device, 0);
}

void close() {
    if (state.device != 0) {
        SDL_CloseAudioDevice(state.device);
        state.device = 0;
        const machine::sound::Figures f = machine::sound::figures();
        if (f.latePeriods > 0 || std::getenv("INTRO_SOUND_STATS")) {
            std::fprintf(stderr, "%s: sound: %llu late periods in %llu, longest period %llu us (lock wait %llu us)\n",
                         host::programName().c_str(),
                         static_cast<unsigned long long>(f.latePeriods), static_cast<unsigned long long>(f.periods),
                         static_cast<unsigned long long>(f.longestMicros),
                         static_cast<unsigned long long>(f.longestLockWaitMicros));
        }
    }
    if (state.initialised) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        state.initialised = false;
    }
    machine::sound::removeCard();
    state = AudioRecord{};
}

bool startLive() {
    if (!machine::clock::cardOutput()) return false;
    if (!open("the show goes on without sound")) return false;
    machine::sound::goRealtime();
    resume();
    return true;
}

}  // namespace host::audio
