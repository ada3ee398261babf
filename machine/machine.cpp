/*
 * Resets the devices, outputs, clock and memory, then configures them from one Setup record. Each
 * build begins with the full reset, so settings made on the machine beforehand do not survive into
 * it.
 */
#include "machine/machine.h"

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/dos.h"
#include "machine/gf1.h"
#include "machine/keyboard.h"
#include "machine/output.h"
#include "machine/snapshot.h"
#include "machine/vesa.h"

namespace machine {

void resetMachine() {
    gf1::reset();
    clock::reset();
    snapshot::reset();
    sound::reset();
    clearOutputs();
    dos::reset();
    keyboard::reset();
    vesa::reset();
    bus::reset();
    cpu::reset();
    memory::reset();
}

void createMachine(const Setup& setup) {
    resetMachine();
    // The reset has put the fill byte back to 0, so a test that wants a pattern must set it after
    // the machine is built.
    memory::configure(memory::conventionalEnd - memory::conventionalFirst, setup.extendedKb * 1024);
    sound::installControllers();
    keyboard::install();
    vesa::setModes(vesa::standardModes(setup.offer320, setup.offer640));
    dos::buildEnvironment(setup.environment);
    clock::configure(setup.clock);
    clock::setMode(setup.mode);
    sound::installCard(setup.cardBase);
}

void buildTestMachine(bool offer320, bool offer640, uint64_t extendedKb) {
    Setup setup;
    setup.offer320 = offer320;
    setup.offer640 = offer640;
    setup.extendedKb = extendedKb;
    char* none[] = {nullptr};
    setup.environment = none;
    createMachine(setup);
}

}  // namespace machine
