#include "host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace host {

namespace {

bool under(const std::string& path, const char* folder) { return path.rfind(folder, 0) == 0; }

}  // namespace

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the link hop by hop: /dev/stdout leads through /proc to whatever the shell opened, and
// that must be written through, never renamed over.
Destination destinationOf(const std::string& name) {
    Destination d{name, false};
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(d.path.c_str(), &st) != 0) return d;  // new: created beside its name
        if (S_ISREG(st.st_mode)) return d;
        if (!S_ISLNK(st.st_mode)) {
            d.direct = true;
            return d;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(d.path.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = '\0';
        std::string next = target;
        if (next[0] != '/') next = folderOf(d.path) + next;
        if (under(next, "/proc/") || under(next, "/dev/")) break;
        d.path = next;
    }
    // Through /proc or /dev, or a loop of links: written through as the name says.
    return Destination{name, true};
}

namespace {

// The temporary's name: the final name and six random characters, shortened so that it stays
// within the 255 bytes a name may have.
std::string templateFor(const std::string& path) {
    constexpr size_t nameMax = 255, suffix = 7;  // ".XXXXXX"
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(nameStart);
    if (name.size() + suffix > nameMax) name.resize(nameMax - suffix);
    return path.substr(0, nameStart) + name + ".XXXXXX";
}

}  // namespace

bool canCreateBeside(const std::string& path) {
    std::string temp = templateFor(path);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

bool AtomicFile::open(const std::string& name) {
    discard();
    if (name == "-") {
        // A descriptor of its own: closing it leaves standard output open for the others.
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        destination_ = name;
        return fd_ >= 0;
    }
    const Destination where = destinationOf(name);
    destination_ = where.path;
    if (where.direct) {
        fd_ = ::open(where.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        return fd_ >= 0;
    }
    if (::access(where.path.c_str(), F_OK) == 0 && ::access(where.path.c_str(), W_OK) != 0) {
        errno = EACCES;
        return false;
    }
    std::string temp = templateFor(where.path);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    fd_ = fd;
    temp_ = temp;
    return true;
}

std::FILE* AtomicFile::stream() {
    if (!stream_ && fd_ >= 0) stream_ = ::fdopen(fd_, "w");
    return stream_;
}

void AtomicFile::closeDescriptor() {
    const int error = errno;
    close();
    errno = error;
}

bool AtomicFile::close() {
    bool ok = true;
    if (stream_) {
        // What stdio still holds is written here: a full disk often shows only now.
        ok = std::fclose(stream_) == 0;
        stream_ = nullptr;
        fd_ = -1;
    } else if (fd_ >= 0) {
        ok = ::close(fd_) == 0;
        fd_ = -1;
    }
    return ok;
}

bool AtomicFile::commit() {
    bool ok = true;
    if (stream_ && std::ferror(stream_)) {
        ok = false;
        errno = EIO;
    }
    int error = errno;
    if (!close() && ok) ok = false, error = errno;
    if (ok && !temp_.empty() && ::rename(temp_.c_str(), destination_.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        discard();
        errno = error;
        return false;
    }
    temp_.clear();
    destination_.clear();
    return true;
}

void AtomicFile::discard() {
    const int error = errno;
    close();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    destination_.clear();
    errno = error;
}

}  // namespace host
