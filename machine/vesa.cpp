/*
 * Answers video BIOS calls made through interrupt 10h by keeping a card record, a block of video
 * memory and up to two windows in low memory. The program draws into a window; those bytes reach
 * video memory only when the window is stored, which happens at a bank move, a mode change or a
 * call of display(). A call enters at realModeInterrupt, goes through videoBios to one handler,
 * and its results go back in the same registers. The record and video memory are shared by the
 * handlers and the public functions, so a window must be stored before its position or the mode
 * changes.
 */
#include "machine/vesa.h"

#include <algorithm>
#include <cstring>

#include "machine/memory.h"
#include "platform/platform.h"

namespace machine::vesa {

namespace {

struct Window {
    uint32_t position = 0;  // in granularity units
};

// The mode is kept as an index, so it means something only together with the table in modes;
// whoever replaces the table must reset it. Window moves collect in moves and pass to
// lastFrameMoves when display() is called.
struct CardRecord {
    std::vector<Mode> modes = standardModes(true, true);
    int current = -1;  // index into modes; -1: text mode
    uint32_t bytesPerLine = 0;
    Window windows[2];
    std::vector<uint32_t> moves;
    std::vector<uint32_t> lastFrameMoves;
    void (*modeChangeHook)() = nullptr;
};

CardRecord card;
// Page-aligned like the window: block copies between the two run several times slower on some
// processors when source and destination are not aligned alike.
alignas(4096) uint8_t videoMemoryArray[videoMemorySize];

uint8_t* low() { return machine::memory::lowMemory(); }

// Writes low byte first, one byte at a time, so a field may lie at an odd address and the host's
// byte order does not matter.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Rounds up to whole bytes: 15 bits give (15 + 7) / 8 = 2.
int bytesPerPixel(const Mode& m) { return (m.bitsPerPixel + 7) / 8; }

// The pointer goes into card.modes and is valid only until the table is replaced. With duplicate
// numbers the first entry wins.
const Mode* findMode(uint16_t number) {
    for (const Mode& m : card.modes)
        if (m.number == number) return &m;
    return nullptr;
}

// Where window w lies in low memory and in video memory, clipped to both.
struct WindowSpan {
    uint8_t* window;
    uint8_t* video;
    uint32_t bytes;
};
// False in text mode, for an absent window, or when either start lies outside its memory; span is
// then left untouched. With 64 KB granularity, position 63 starts at 4128768 and has exactly 65536
// bytes left, while position 64 starts at 4194304, the end of video memory, and is refused.
bool windowSpan(int w, WindowSpan& span) {
    if (card.current < 0) return false;
    const Mode& m = card.modes[static_cast<size_t>(card.current)];
    uint8_t attributes = w == 0 ? m.windowA : m.windowB;
    if (!(attributes & 1)) return false;
    uint32_t base = uint32_t{w == 0 ? m.segmentA : m.segmentB} * 16;
    uint32_t size = uint32_t{m.windowSizeKb} * 1024;
    // Computed in 64 bits because a 16-bit position with a granularity above 64 KB can pass 32
    // bits, and a wrapped offset would slip through the range check below.
    uint64_t offset = uint64_t{card.windows[w].position} * m.granularityKb * 1024;
    if (base >= machine::memory::lowMemorySize || offset >= videoMemorySize) return false;
    size = std::min<uint32_t>(size, machine::memory::lowMemorySize - base);
    size = static_cast<uint32_t>(std::min<uint64_t>(size, videoMemorySize - offset));
    span = {low() + base, videoMemoryArray + offset, size};
    return true;
}

uint8_t windowAttributes(int w) {
    const Mode& m = card.modes[static_cast<size_t>(card.current)];
    return w == 0 ? m.windowA : m.windowB;
}

// What was written through a writable window goes to video memory; `limit` clips it to the
// first bytes of video memory.
void storeWindow(int w, uint64_t limit = UINT64_MAX) {
    WindowSpan s;
    // windowSpan comes first: it refuses text mode, where windowAttributes would index the table
    // with -1.
    if (!windowSpan(w, s) || !(windowAttributes(w) & 4)) return;
    const uint64_t offset = static_cast<uint64_t>(s.video - videoMemoryArray);
    if (offset >= limit) return;
    std::memcpy(s.video, s.window, static_cast<size_t>(std::min<uint64_t>(s.bytes, limit - offset)));
}

// A readable window shows the video memory at its position.
void loadWindow(int w) {
    WindowSpan s;
    // With the default attributes 0x05 nothing is copied, so low memory keeps the bytes of the
    // previous bank until the program overwrites them.
    if (windowSpan(w, s) && (windowAttributes(w) & 2)) std::memcpy(s.window, s.video, s.bytes);
}

void storeWindows() {
    storeWindow(0);
    storeWindow(1);
}

void setTextMode() {
    // Must run while current still names the old mode; with current at -1 windowSpan refuses and
    // the last writes would be lost.
    storeWindows();
    card.current = -1;
    card.bytesPerLine = 0;
    if (card.modeChangeHook) card.modeChangeHook();
}

// Every refusal comes before the first change, so a failed request leaves the mode, windows and
// video memory as they were.
bool setMode(uint16_t request) {
    // Bit 14 asks for the linear frame buffer, which this card does not have.
    if (request & 0x4000) return false;
    const Mode* m = findMode(request & 0x3FFF);
    if (!m || (m->attributes & 0x40)) return false;
    if (uint64_t{m->width} * m->height * static_cast<uint32_t>(bytesPerPixel(*m)) > videoMemorySize) return false;
    // The old mode's windows are stored while its index and positions still apply. This also comes
    // before the clearing, so that old pixels do not land in the cleared memory.
    storeWindows();
    card.current = static_cast<int>(m - card.modes.data());
    card.bytesPerLine = uint32_t{m->width} * static_cast<uint32_t>(bytesPerPixel(*m));
    // Bit 15 asks to keep video memory: request 0x8112 sets mode 0x112 with the old contents,
    // 0x112 clears them.
    if (!(request & 0x8000)) std::memset(videoMemoryArray, 0, videoMemorySize);
    card.windows[0] = card.windows[1] = Window{};
    card.moves.clear();
    loadWindow(0);
    loadWindow(1);
    // Called last, so the hook finds the new mode, row length and window positions in place.
    if (card.modeChangeHook) card.modeChangeHook();
    return true;
}

// Turns ES:DI into a place in low memory, using only the low 16 bits of EDI. ES 0x2000 and DI
// 0x0100 give 0x20100. Null when the whole block does not fit.
uint8_t* realModeBuffer(const platform::RealModeRegisters& r, uint32_t size) {
    uint32_t address = uint32_t{r.es} * 16 + (r.edi & 0xFFFF);
    if (address + size > machine::memory::lowMemorySize) return nullptr;
    return low() + address;
}

void controllerInfo(platform::RealModeRegisters& r) {
    uint8_t* block = realModeBuffer(r, 512);
    if (!block) return;
    // The caller's signature has to be read before the block is cleared; it decides whether 512 or
    // only 256 bytes may be written.
    bool vbe2 = std::memcmp(block, "VBE2", 4) == 0;
    std::memset(block, 0, vbe2 ? 512 : 256);
    std::memcpy(block, "VESA", 4);
    put16(block + 4, 0x0200);
    // A real-mode far pointer, segment in the high half and offset in the low half: 2000:0100 is
    // 0x20000100, and the mode list 34 bytes on is 0x20000122.
    uint32_t farBase = (uint32_t{r.es} << 16) | (r.edi & 0xFFFF);
    // The mode list sits in the reserved area, the OEM string in the OEM data area (or, for an old
    // 256-byte request, at the end of the reserved area).
    uint16_t stringAt = vbe2 ? 256 : 200;
    const char oem[] = "Virtual VBE truecolour card";
    std::memcpy(block + stringAt, oem, sizeof oem);
    put32(block + 6, farBase + stringAt);
    put32(block + 14, farBase + 34);
    put16(block + 18, static_cast<uint16_t>(videoMemorySize / 65536));
    size_t listed = 0;
    // One entry is held back for the end mark. With the string at 256 there is room for 110 modes
    // and the mark ends at byte 255; with the string at 200, for 82, ending at byte 199.
    size_t room = (stringAt - 34) / 2 - 1;
    for (const Mode& m : card.modes) {
        if (listed == room) break;
        put16(block + 34 + 2 * listed++, m.number);
    }
    put16(block + 34 + 2 * listed, 0xFFFF);
    r.eax = 0x004F;
}

// Looks only at the table, so a mode can be queried without being set, even one that setMode would
// refuse.
void modeInfo(platform::RealModeRegisters& r) {
    const Mode* m = findMode(static_cast<uint16_t>(r.ecx & 0x3FFF));
    uint8_t* block = realModeBuffer(r, 256);
    if (!m || !block) {
        r.eax = 0x014F;
        return;
    }
    std::memset(block, 0, 256);
    put16(block + 0, m->attributes);
    block[2] = m->windowA;
    block[3] = m->windowB;
    put16(block + 4, m->granularityKb);
    put16(block + 6, m->windowSizeKb);
    put16(block + 8, m->segmentA);
    put16(block + 10, m->segmentB);
    put16(block + 16, static_cast<uint16_t>(m->width * bytesPerPixel(*m)));
    put16(block + 18, m->width);
    put16(block + 20, m->height);
    block[22] = 8;
    block[23] = 16;
    block[24] = 1;
    block[25] = m->bitsPerPixel;
    block[26] = 1;
    block[27] = m->memoryModel;
    uint32_t frame = uint32_t{m->width} * m->height * static_cast<uint32_t>(bytesPerPixel(*m));
    // The count of whole pages is stored less one: 640 x 480 at 32 bits takes 1228800 bytes, three
    // fit in 4 MB, so 2 is written. The inner maximum avoids a division by zero for an empty mode.
    block[29] = static_cast<uint8_t>(std::max<uint32_t>(1, videoMemorySize / std::max<uint32_t>(frame, 1)) - 1);
    block[30] = 1;
    if (m->memoryModel == 6) {
        uint8_t fields[8] = {8, 16, 8, 8, 8, 0, 0, 0};  // red, green, blue, reserved: size, position
        if (m->bitsPerPixel == 32) fields[6] = 8, fields[7] = 24;
        if (m->bitsPerPixel == 16) fields[0] = 5, fields[1] = 11, fields[2] = 6, fields[3] = 5, fields[4] = 5;
        if (m->bitsPerPixel == 15) fields[0] = 5, fields[1] = 10, fields[2] = 5, fields[3] = 5, fields[4] = 5;
        std::memcpy(block + 31, fields, 8);
    }
    r.eax = 0x004F;
}

void windowControl(platform::RealModeRegisters& r) {
    int w = r.ebx & 0xFF;
    int sub = (r.ebx >> 8) & 0xFF;
    // The order matters: the text mode and window number checks guard the table and array accesses
    // that follow.
    if (card.current < 0 || w > 1 || !(windowAttributes(w) & 1) || sub > 1) {
        r.eax = 0x014F;
        return;
    }
    if (sub == 1) {
        r.edx = (r.edx & 0xFFFF0000u) | card.windows[w].position;
    } else {
        // Store, move, load: storing after the position changed would write the old bank's pixels
        // into the new bank.
        storeWindow(w);
        card.windows[w].position = r.edx & 0xFFFF;
        card.moves.push_back(card.windows[w].position);
        loadWindow(w);
    }
    r.eax = 0x004F;
}

void scanLine(platform::RealModeRegisters& r) {
    if (card.current < 0) {
        r.eax = 0x014F;
        return;
    }
    const Mode& m = card.modes[static_cast<size_t>(card.current)];
    uint32_t pixelBytes = static_cast<uint32_t>(bytesPerPixel(m));
    int sub = r.ebx & 0xFF;
    // Subfunction 1 only asks, so it starts from the present row length.
    uint32_t wanted = card.bytesPerLine;
    if (sub == 0) wanted = (r.ecx & 0xFFFF) * pixelBytes;
    else if (sub == 2) wanted = r.ecx & 0xFFFF;
    else if (sub == 3) wanted = std::min<uint32_t>(0xFFFF, videoMemorySize / std::max<uint32_t>(m.height, 1));
    else if (sub != 1) {
        r.eax = 0x014F;
        return;
    }
    // Rows are whole pixels and at least as wide as the mode; the screen must fit in video memory.
    wanted = (wanted + pixelBytes - 1) / pixelBytes * pixelBytes;
    // For a 640-wide mode at 24 bits the least row is 1920 bytes; a request for 1921 has become
    // 1923, or 641 pixels, by this point.
    if (wanted < uint32_t{m.width} * pixelBytes || uint64_t{wanted} * m.height > videoMemorySize) {
        r.eax = 0x024F;
        return;
    }
    if (sub == 0 || sub == 2) card.bytesPerLine = wanted;
    r.ebx = (r.ebx & 0xFFFF0000u) | (sub == 3 ? wanted : card.bytesPerLine);
    r.ecx = (r.ecx & 0xFFFF0000u) | ((sub == 3 ? wanted : card.bytesPerLine) / pixelBytes);
    r.edx = (r.edx & 0xFFFF0000u) | std::min<uint32_t>(0xFFFF, videoMemorySize / card.bytesPerLine);
    r.eax = 0x004F;
}

void videoBios(platform::RealModeRegisters& r) {
    uint16_t ax = static_cast<uint16_t>(r.eax);
    if ((ax >> 8) == 0x00) {
        // Set video mode: only the text mode is offered through the old interface.
        if ((ax & 0x7F) == 0x03) setTextMode();
        return;
    }
    switch (ax) {
        case 0x4F00: controllerInfo(r); return;
        case 0x4F01: modeInfo(r); return;
        case 0x4F02:
            r.eax = setMode(static_cast<uint16_t>(r.ebx)) ? 0x004F : 0x014F;
            return;
        case 0x4F03:
            r.ebx = (r.ebx & 0xFFFF0000u) | (card.current < 0 ? 0x0003u : card.modes[size_t(card.current)].number);
            r.eax = 0x004F;
            return;
        case 0x4F05: windowControl(r); return;
        case 0x4F06: scanLine(r); return;
        default:
            // Calls outside the VBE group return with their registers unchanged.
            if ((ax >> 8) == 0x4F) r.eax = 0x014F;  // VBE function not supported
            return;
    }
}

}  // namespace

// Window layout and attributes come from the defaults of Mode. With both flags false seven modes
// remain, with both true there are eleven.
std::vector<Mode> standardModes(bool offer320, bool offer640) {
    std::vector<Mode> list;
    auto add = [&](uint16_t number, uint16_t w, uint16_t h, uint8_t bits, uint8_t model) {
        Mode m;
        m.number = number;
        m.width = w;
        m.height = h;
        m.bitsPerPixel = bits;
        m.memoryModel = model;
        list.push_back(m);
    };
    add(0x100, 640, 400, 8, 4);
    add(0x101, 640, 480, 8, 4);
    add(0x10F, 320, 200, 32, 6);
    add(0x110, 640, 480, 15, 6);
    add(0x111, 640, 480, 16, 6);
    if (offer640) {
        add(0x112, 640, 480, 24, 6);
        add(0x129, 640, 480, 32, 6);
    }
    add(0x114, 800, 600, 16, 6);
    add(0x115, 800, 600, 24, 6);
    if (offer320) {
        add(0x120, 320, 240, 24, 6);
        add(0x121, 320, 240, 32, 6);
    }
    return list;
}

// Windows are not stored first, since video memory is cleared anyway. The hook stays installed but
// is not called.
void setModes(std::vector<Mode> modes) {
    card.current = -1;
    card.bytesPerLine = 0;
    card.modes = std::move(modes);
    std::memset(videoMemoryArray, 0, videoMemorySize);
    card.windows[0] = card.windows[1] = Window{};
    card.moves.clear();
    card.lastFrameMoves.clear();
}

const std::vector<Mode>& modes() { return card.modes; }

void setModeChangeHook(void (*hook)()) { card.modeChangeHook = hook; }

void reset() {
    // A fresh record also drops the hook, without calling it.
    card = CardRecord{};
    std::memset(videoMemoryArray, 0, videoMemorySize);
}

// Meant to be called once per frame: each call closes the list of moves, so a second call straight
// after leaves frameWindowMoves() empty.
Display display() {
    Display d;
    card.lastFrameMoves.swap(card.moves);
    card.moves.clear();
    if (card.current < 0) return d;
    const Mode& m = card.modes[static_cast<size_t>(card.current)];
    // The picture needs only what the windows hold of it; the rest of a window reaches video
    // memory at its next move, as everything does.
    const uint64_t shown = uint64_t{card.bytesPerLine} * m.height;
    // With 2560-byte rows and 480 lines, 1228800 bytes are shown: a 64 KB window at position 18
    // starts at 1179648 and stores only 49152 bytes, and one at position 19 stores none.
    storeWindow(0, shown);
    storeWindow(1, shown);
    d.graphics = true;
    d.width = m.width;
    d.height = m.height;
    d.bitsPerPixel = m.bitsPerPixel;
    d.bytesPerLine = card.bytesPerLine;
    // This points at the live video memory, not a copy, so later window stores show through it.
    d.pixels = videoMemoryArray;
    return d;
}

uint8_t* videoMemory() { return videoMemoryArray; }

Registers registers() {
    Registers r;
    r.current = card.current;
    r.bytesPerLine = card.bytesPerLine;
    r.windows[0] = card.windows[0].position;
    r.windows[1] = card.windows[1].position;
    return r;
}

// Neither stores nor loads the windows: memory is restored separately, and a store here could
// overwrite it with stale window bytes. The saved index assumes the same mode table; one past its
// end falls back to text mode.
void setRegisters(const Registers& saved) {
    const bool modeChanges = saved.current != card.current;
    card.current = saved.current < static_cast<int>(card.modes.size()) ? saved.current : -1;
    card.bytesPerLine = saved.bytesPerLine;
    card.windows[0].position = saved.windows[0];
    card.windows[1].position = saved.windows[1];
    card.moves.clear();
    if (modeChanges && card.modeChangeHook) card.modeChangeHook();
}

// Appends to out without clearing it, and adds nothing in text mode. The windows are listed beside
// video memory because they may hold pixels not yet stored.
void memoryInUse(std::vector<Span>& out) {
    if (card.current < 0) return;
    for (int w = 0; w < 2; ++w) {
        WindowSpan s;
        if (windowSpan(w, s)) out.push_back({s.window, s.bytes});
    }
    const Mode& m = card.modes[static_cast<size_t>(card.current)];
    const uint64_t shown = std::min<uint64_t>(uint64_t{card.bytesPerLine} * m.height, videoMemorySize);
    out.push_back({videoMemoryArray, shown});
}

// The reference stays bound to the same list, whose contents change at the next display().
const std::vector<uint32_t>& frameWindowMoves() { return card.lastFrameMoves; }

}  // namespace machine::vesa

namespace platform {

// The video BIOS runs in the foreground only and touches no device the interrupt context uses, so
// it does not take the interrupt lock (a mode change may take a while in the window system).
void realModeInterrupt(uint8_t number, RealModeRegisters& regs) {
    // Other interrupt numbers leave the registers as they came.
    if (number == 0x10) machine::vesa::videoBios(regs);
}

}  // namespace platform
