// --wav FILE: what the card plays in the offline clock, as a 16-bit mono 44,100 Hz WAV file. A
// file gets exact sizes (libsndfile); a pipe, a FIFO or a terminal ("-" or a name for one) gets the
// stream form that tools write when the length is not known yet: the size fields all ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/file.h"
#include "machine/output.h"

struct sf_private_tag;

namespace host {

class WavOutput : public machine::Output {
public:
    // Creates the file beside its name. False with a one-line reason when it cannot be created.
    bool open(const std::string& path, std::string& error);

    void sound(const int16_t* samples, int count) override;
    bool finish() override;
    void abandon() override;

private:
    [[noreturn]] void failWrite(int error);
    bool close();
    bool writeAll(const void* data, size_t size);

    sf_private_tag* file_ = nullptr;
    bool stream_ = false;  // written by our own header and samples, no seek back
    std::string path_;  // as the user named it, for the messages
    AtomicFile out_;
};

}  // namespace host
