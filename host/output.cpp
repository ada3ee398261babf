#include "host/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace host::output {

namespace {

bool under(const std::string& path, const char* folder) { return path.rfind(folder, 0) == 0; }

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Destination destinationOf(const std::string& name) {
    Destination d{name, false};
    // Follow the link hop by hop: /dev/stdout leads through /proc to whatever the shell opened, and
    // that must be written through, never renamed over.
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

int createBeside(const std::string& path, std::string& temp) {
    temp.clear();
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        errno = EACCES;
        return -1;
    }
    std::string name = path + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    temp = name;
    return fd;
}

}  // namespace host::output
