#include "host/paths.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/file.h"

namespace host {

namespace {

// What a name writes to: an existing file by device and inode (links, hard links and /dev/stdout
// all meet there), a new one by its folder's real path and its own name.
struct Target {
    std::string option;
    std::string name;  // as typed
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool nullDevice = false;  // any number of outputs may be thrown away
    std::string folder;       // real path of the folder a new file goes into
    std::string base;
    bool framesFolder = false;
};

bool sameFile(const Target& a, const Target& b) {
    if (a.nullDevice || b.nullDevice) return false;
    if (a.exists != b.exists) return false;
    if (a.exists) return a.device == b.device && a.inode == b.inode;
    return a.folder == b.folder && a.base == b.base;
}

void identify(Target& t, const struct stat& st) {
    t.exists = true;
    t.device = st.st_dev;
    t.inode = st.st_ino;
    t.nullDevice = S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

std::string cannotWrite(const Target& t, int error) {
    return t.option + ": cannot write " + t.name + ": " + std::strerror(error);
}

// The real path of the folder that path lies in; false with errno set.
bool realFolder(const std::string& path, std::string& out) {
    const std::string folder = folderOf(path);
    char real[PATH_MAX];
    if (!::realpath(folder.empty() ? "." : folder.c_str(), real)) return false;
    struct stat st {};
    if (::stat(real, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    out = real;
    return true;
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file output: 0, or the status with error set. framesFolder: where --frames writes (it may not
// exist yet, and a file in it is refused later).
int resolveFile(Target& t, const std::string& framesFolder, std::string& error) {
    struct stat st {};
    if (isStandardOutput(t.name)) {
        if (::fstat(STDOUT_FILENO, &st) == 0) identify(t, st);
        return 0;
    }
    if (::stat(t.name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = t.option + ": " + t.name + " is a folder; it needs a file name";
        return 2;
    }
    const Destination d = destinationOf(t.name);
    if (d.direct) {
        if (::stat(d.path.c_str(), &st) != 0) {
            error = cannotWrite(t, errno);
            return 1;
        }
        identify(t, st);
        return 0;
    }
    t.base = baseOf(d.path);
    if (!realFolder(d.path, t.folder)) {
        const int code = errno;
        std::string folder = folderOf(d.path);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        std::string parent;
        if (!framesFolder.empty() && !folder.empty() && realFolder(folder, parent) &&
            parent + "/" + baseOf(folder) == framesFolder) {
            t.folder = framesFolder;
            return 0;
        }
        error = cannotWrite(t, code);
        return 1;
    }
    if (::stat(d.path.c_str(), &st) == 0) {
        identify(t, st);
        if (::access(d.path.c_str(), W_OK) != 0) {
            error = cannotWrite(t, errno);
            return 1;
        }
    }
    if (!canCreateBeside(t.folder + "/" + t.base)) {
        error = cannotWrite(t, errno);
        return 1;
    }
    return 0;
}

int resolveFrames(Target& t, std::string& error) {
    struct stat st {};
    if (::stat(t.name.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            error = "--frames: " + t.name + " is not a folder";
            return 2;
        }
        char real[PATH_MAX];
        if (!::realpath(t.name.c_str(), real)) {
            error = cannotWrite(t, errno);
            return 1;
        }
        t.folder = real;
        identify(t, st);
        t.nullDevice = false;
        if (!canCreateBeside(t.folder + "/frames.csv")) {
            error = cannotWrite(t, errno);
            return 1;
        }
        return 0;
    }
    // It is made when the run begins, one level deep, in a folder that must exist.
    std::string parent;
    std::string trimmed = t.name;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (!realFolder(trimmed, parent) || !canCreateBeside(parent + "/" + baseOf(trimmed))) {
        error = cannotWrite(t, errno);
        return 1;
    }
    t.folder = parent + "/" + baseOf(trimmed);
    return 0;
}

// Whether file t is one that the frames folder f writes: the folder itself, its list or a frame.
bool insideFrames(const Target& f, const Target& t) {
    if (t.exists && f.exists && t.device == f.device && t.inode == f.inode) return true;
    if (t.folder.empty()) return false;  // standard output or a device
    if (t.folder + "/" + t.base == f.folder) return true;
    if (t.folder != f.folder) return false;
    if (t.base == "frames.csv") return true;
    if (t.base.size() != 10 || t.base.compare(6, 4, ".png") != 0) return false;
    for (int i = 0; i < 6; ++i)
        if (t.base[i] < '0' || t.base[i] > '9') return false;
    return true;
}

}  // namespace

int checkOutputs(const Options& options, std::string& error) {
    std::vector<Target> targets;
    auto add = [&](const char* option, const std::string& name) {
        if (name.empty()) return;
        Target t;
        t.option = option;
        t.name = name;
        targets.push_back(t);
    };
    add("--timeline", options.timeline);
    add("--wav", options.wav);
    add("--video", options.video);
    if (options.benchmark) add("--benchmark", "-");
    Target frames;
    frames.option = "--frames";
    frames.name = options.frames;
    frames.framesFolder = true;
    if (!options.frames.empty())
        if (int status = resolveFrames(frames, error)) return status;
    for (Target& t : targets)
        if (int status = resolveFile(t, frames.folder, error)) return status;

    for (size_t i = 0; i < targets.size(); ++i) {
        for (size_t j = i + 1; j < targets.size(); ++j) {
            if (!sameFile(targets[i], targets[j])) continue;
            const Target& a = targets[i];
            const Target& b = targets[j];
            const bool out = isStandardOutput(a.name) || isStandardOutput(b.name);
            error = a.option + " and " + b.option + " name the same file" +
                    (out ? std::string(" (standard output)") : " " + b.name) + "; each output needs its own";
            return 2;
        }
        if (!options.frames.empty() && !targets[i].nullDevice && insideFrames(frames, targets[i])) {
            error = targets[i].option + " " + targets[i].name + " is a file that --frames " + options.frames +
                    " writes; each output needs its own";
            return 2;
        }
    }
    return 0;
}

}  // namespace host
