// The tests' hash of pictures and sound: 64-bit words through a multiply-xor mix, fast enough for
// five gigabytes of pictures; `value` carries one hash on over several calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace support {

inline uint64_t hashBytes(const uint8_t* bytes, size_t size, uint64_t value = 0xcbf29ce484222325ull) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        value = (value ^ w) * 0x100000001b3ull;
        value ^= value >> 29;
    }
    for (; i < size; ++i) value = (value ^ bytes[i]) * 0x100000001b3ull;
    return value;
}

}  // namespace support
