// Every file the program writes goes through one AtomicFile: written beside its name and renamed
// into place only when complete, so that a failed or interrupted run never leaves a short file
// looking complete and never destroys an earlier one. A name that is a symbolic link is written
// where the link points (the link stays); a device, a pipe or a link into /proc or /dev is written
// through, since renaming over it would replace it.
#pragma once

#include <cstdio>
#include <string>

namespace host {

// Where writing name ends up: the file its links lead to, or the name itself written through
// (direct) when it is a device, a pipe, a folder or a link into /proc or /dev.
struct Destination {
    std::string path;
    bool direct = false;
};
Destination destinationOf(const std::string& name);

// The folder part of a path, with its slash ("" for a bare name).
std::string folderOf(const std::string& path);

// Whether a file can be made beside path: creates the temporary an AtomicFile would and removes
// it. False with errno set.
bool canCreateBeside(const std::string& path);

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Opens name for writing ("-": standard output, written through). False with errno set; a
    // name that exists and may not be written is refused (EACCES), not replaced.
    bool open(const std::string& name);
    bool isOpen() const { return fd_ >= 0 || !temp_.empty(); }

    // The descriptor, and a stdio stream on it (made on first use; it owns the descriptor).
    int fd() const { return fd_; }
    std::FILE* stream();
    // Gives up the descriptor, for a file that another program writes by its path (writingPath).
    void closeDescriptor();
    // Where the bytes go until commit: the temporary, or the destination when written through.
    const std::string& writingPath() const { return temp_.empty() ? destination_ : temp_; }
    bool direct() const { return temp_.empty(); }

    // Flushes, closes and renames into place. False with errno set; the temporary is removed.
    bool commit();
    // Closes and removes the temporary; a file written through stays as it is.
    void discard();

private:
    bool close();

    std::string destination_;  // the name itself, or the file its links lead to
    std::string temp_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
};

}  // namespace host
