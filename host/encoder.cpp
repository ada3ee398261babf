#include "host/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/message.h"
#include "host/signals.h"
#include "machine/clock.h"
#include "machine/output.h"
#include "platform/platform.h"

extern char** environ;

namespace host::encoder {

namespace {

// Frames ffmpeg may fall behind before the show waits for it.
constexpr size_t framesAhead = 4;
// Sound waiting in our buffer before the show waits (ffmpeg interleaves, so it rarely grows).
constexpr size_t soundAhead = 4u << 20;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const char* tail) {
    size_t n = std::strlen(tail);
    return text.size() > n && text.compare(text.size() - n, n, tail) == 0;
}

std::string describeStatus(int status) {
    char text[64];
    if (WIFEXITED(status))
        std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(status));
    else
        std::snprintf(text, sizeof text, "status %d", status);
    return text;
}

}  // namespace

bool containerFor(const std::string& path, Container& container) {
    std::string name = lower(path);
    if (endsWith(name, ".mp4")) container = Container::mp4;
    else if (endsWith(name, ".mkv")) container = Container::mkv;
    else if (endsWith(name, ".webm")) container = Container::webm;
    else return false;
    return true;
}

std::string findFfmpeg() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string rest = path;
    size_t begin = 0;
    while (begin <= rest.size()) {
        size_t end = rest.find(':', begin);
        if (end == std::string::npos) end = rest.size();
        std::string dir = rest.substr(begin, end - begin);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/ffmpeg";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

std::vector<std::string> ffmpegArguments(const Settings& settings, Container container, int width, int height,
                                         int bytesPerPixel, const std::string& outputPath) {
    std::vector<std::string> a = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", bytesPerPixel == 4 ? "bgr0" : "bgr24",
        "-video_size", std::to_string(width) + "x" + std::to_string(height),
        // The raw inputs describe themselves: no probing, which would read ahead on one pipe
        // while the show waits to write the other.
        "-probesize", "32", "-analyzeduration", "0",
        "-framerate", std::to_string(settings.fps), "-i", "pipe:3",
        "-probesize", "32", "-analyzeduration", "0",
        "-f", "s16le", "-ar", std::to_string(machine::clock::sampleRate), "-ac", "1", "-i", "pipe:4",
        "-map", "0:v:0", "-map", "1:a:0",
    };
    // Pixels are enlarged as blocks in RGB first; the conversion to 4:2:0 then averages the colour
    // of whole pixels (at scale 2 or more each chroma sample is exactly one show pixel).
    std::string filter;
    if (settings.scale > 1)
        filter = "scale=iw*" + std::to_string(settings.scale) + ":ih*" + std::to_string(settings.scale) +
                 ":flags=neighbor,";
    filter += "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
    a.insert(a.end(), {"-vf", filter, "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                       "-color_range", "tv"});
    switch (container) {
    case Container::mp4:
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-c:a", "aac", "-b:a", "192k",
                           "-movflags", "+faststart", "-f", "mp4"});
        break;
    case Container::mkv:
        // Lossless sound: the file carries exactly what the card played.
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-c:a", "flac", "-f", "matroska"});
        break;
    case Container::webm:
        a.insert(a.end(), {"-c:v", "libvpx-vp9", "-crf", "24", "-b:v", "0", "-deadline", "realtime", "-cpu-used", "8",
                           "-row-mt", "1", "-c:a", "libopus", "-b:a", "160k", "-f", "webm"});
        break;
    }
    a.push_back(outputPath);
    return a;
}

Encoder::~Encoder() {
    if (running()) abandon();
}

bool Encoder::start(const Settings& settings, int width, int height, int bytesPerPixel) {
    Container container;
    if (!containerFor(settings.path, container)) return fail(settings.path + ": not a .mp4, .mkv or .webm file name");
    if (width <= 0 || height <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4) || settings.fps <= 0 ||
        settings.scale < 1)
        return fail("cannot encode this picture format");
    std::string program = settings.ffmpeg.empty() ? findFfmpeg() : settings.ffmpeg;
    if (program.empty()) return fail("the ffmpeg program is not on PATH");

    width_ = width;
    height_ = height;
    bytesPerPixel_ = bytesPerPixel;
    // ffmpeg writes the file by its name: the temporary beside it, renamed when complete.
    if (!file_.open(settings.path)) return fail(std::string("cannot write: ") + std::strerror(errno));
    file_.closeDescriptor();
    frames_ = samples_ = 0;

    // A reader that went away must show up as a failed write, not end the show.
    std::signal(SIGPIPE, SIG_IGN);

    int videoPipe[2], soundPipe[2];
    if (::pipe2(videoPipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(soundPipe, O_CLOEXEC) != 0) {
        ::close(videoPipe[0]);
        ::close(videoPipe[1]);
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    // The read ends move to 3 and 4 in ffmpeg; keep them clear of those numbers here.
    int videoRead = ::fcntl(videoPipe[0], F_DUPFD_CLOEXEC, 10);
    int soundRead = ::fcntl(soundPipe[0], F_DUPFD_CLOEXEC, 10);
    ::close(videoPipe[0]);
    ::close(soundPipe[0]);
    video_ = Pipe{videoPipe[1], {}, 0};
    sound_ = Pipe{soundPipe[1], {}, 0};
    ::fcntl(video_.fd, F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups; a smaller pipe works as well
    ::fcntl(video_.fd, F_SETFL, ::fcntl(video_.fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(sound_.fd, F_SETFL, ::fcntl(sound_.fd, F_GETFL) | O_NONBLOCK);

    std::vector<std::string> args = ffmpegArguments(settings, container, width, height, bytesPerPixel, file_.writingPath());
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, videoRead, 3);
    posix_spawn_file_actions_adddup2(&actions, soundRead, 4);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(videoRead);
    ::close(soundRead);
    if (rc != 0) {
        closePipes();
        return fail("cannot run " + program + ": " + std::strerror(rc));
    }
    pid_ = pid;
    error_.clear();
    return true;
}

bool Encoder::queue(Pipe& pipe, const void* data, size_t size) {
    if (pipe.offset > 0 && pipe.offset * 2 >= pipe.pending.size()) {
        pipe.pending.erase(pipe.pending.begin(), pipe.pending.begin() + static_cast<std::ptrdiff_t>(pipe.offset));
        pipe.offset = 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    pipe.pending.insert(pipe.pending.end(), bytes, bytes + size);
    return drain(framesAhead * static_cast<size_t>(width_) * height_ * bytesPerPixel_);
}

bool Encoder::drain(size_t limit) {
    for (;;) {
        for (Pipe* p : {&video_, &sound_}) {
            while (p->fd >= 0 && p->waiting() > 0) {
                ssize_t n = ::write(p->fd, p->pending.data() + p->offset, p->waiting());
                if (n > 0) {
                    p->offset += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) break;
                return fail(std::string("ffmpeg stopped reading: ") + std::strerror(errno));
            }
            if (p->waiting() == 0) {
                p->pending.clear();
                p->offset = 0;
            }
        }
        if (limit == 0) {
            // Ending: a stream that is all written ends now, so that ffmpeg never waits on it
            // while the other one drains.
            for (Pipe* p : {&video_, &sound_})
                if (p->fd >= 0 && p->waiting() == 0) {
                    ::close(p->fd);
                    p->fd = -1;
                }
            if (video_.fd < 0 && sound_.fd < 0) return true;
        }
        const size_t soundLimit = limit == 0 ? 0 : soundAhead;
        if (video_.waiting() <= limit && sound_.waiting() <= soundLimit) return true;
        pollfd fds[2];
        nfds_t n = 0;
        for (Pipe* p : {&video_, &sound_})
            if (p->waiting() > 0) fds[n++] = pollfd{p->fd, POLLOUT, 0};
        int rc = ::poll(fds, n, 200);
        if (rc < 0 && errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno));
        for (nfds_t i = 0; i < n; ++i)
            if (fds[i].revents & (POLLERR | POLLHUP)) return fail("ffmpeg stopped reading");
        if (rc == 0 && reap(false) >= 0) return fail("ffmpeg ended early");
    }
}

bool Encoder::writeFrame(const uint8_t* pixels, uint32_t bytesPerLine) {
    if (!running()) return false;
    const size_t rowBytes = static_cast<size_t>(width_) * bytesPerPixel_;
    if (bytesPerLine == rowBytes) {
        if (!queue(video_, pixels, rowBytes * height_)) return false;
    } else {
        row_.resize(rowBytes * height_);
        for (int y = 0; y < height_; ++y)
            std::memcpy(row_.data() + y * rowBytes, pixels + static_cast<size_t>(y) * bytesPerLine, rowBytes);
        if (!queue(video_, row_.data(), row_.size())) return false;
    }
    ++frames_;
    return true;
}

bool Encoder::writeSound(const int16_t* samples, int count) {
    if (!running()) return false;
    if (count <= 0) return true;
    // The pipe carries little-endian samples, as the machine keeps them.
    if (!queue(sound_, samples, static_cast<size_t>(count) * sizeof(int16_t))) return false;
    samples_ += static_cast<uint64_t>(count);
    return true;
}

void Encoder::closePipes() {
    for (Pipe* p : {&video_, &sound_}) {
        if (p->fd >= 0) ::close(p->fd);
        p->fd = -1;
        p->pending.clear();
        p->offset = 0;
    }
}

// The child's wait status; -1 while it runs (or when there is none).
int Encoder::reap(bool block) {
    if (pid_ <= 0) return -1;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return status;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            pid_ = -1;
            return 0x7f00;  // lost: report as a failure
        }
        return -1;
    }
}

bool Encoder::fail(const std::string& message) {
    error_ = message;
    if (pid_ > 0 || video_.fd >= 0) {
        closePipes();
        if (pid_ > 0) {
            // Its inputs are closed: a healthy ffmpeg now ends by itself.
            int status = reap(true);
            if (status >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                error_ += " (ffmpeg " + describeStatus(status) + ")";
        }
    }
    file_.discard();
    return false;
}

bool Encoder::finish() {
    if (!running()) return error_.empty() ? fail("no video was started") : false;
    if (!drain(0)) return false;
    closePipes();
    int status = reap(true);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        file_.discard();
        error_ = "ffmpeg failed (" + describeStatus(status) + ")";
        return false;
    }
    if (!file_.commit()) {
        error_ = std::string("cannot complete the file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void Encoder::abandon() {
    closePipes();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        reap(true);
    }
    file_.discard();
}

// --- The show's --video output. ---

namespace {

// Removes the partial file when the run is interrupted; the path lives in static storage so
// that the handler needs nothing but unlink.
char interruptedPath[PATH_MAX] = {};

void removePartial(int sig) {
    if (interruptedPath[0]) ::unlink(interruptedPath);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

int check(const Settings& settings) {
    Container container;
    if (!containerFor(settings.path, container)) {
        host::report("--video: " + settings.path + ": the file name must end in .mp4, .mkv or .webm");
        return 2;
    }
    if (settings.fps <= 0) {
        host::report("--video: needs a frame rate of at least 1 (--fps)");
        return 2;
    }
    if (settings.ffmpeg.empty() && findFfmpeg().empty()) {
        host::report("--video: the ffmpeg program is not on PATH; install it (Debian: apt install ffmpeg)");
        return 2;
    }
    return 0;
}

int VideoOutput::open(const Settings& settings) {
    if (int status = check(settings)) return status;
    settings_ = settings;
    if (settings_.ffmpeg.empty()) settings_.ffmpeg = findFfmpeg();
    return 0;
}

void VideoOutput::failVideo() {
    // ffmpeg gone with the same Ctrl-C: the run ends as interrupted, not as a failed encoder.
    signals::exitIfPending();
    host::report("--video: " + settings_.path + ": " + encoder_.error());
    done_ = true;
    interruptedPath[0] = 0;
    platform::exitToDos(1);
}

void VideoOutput::frame(const machine::Frame& frame) {
    if (done_) return;
    const machine::vesa::Display& d = frame.display();
    if (!d.graphics || !d.pixels) return;
    if (!started_) {
        started_ = true;
        if (!encoder_.start(settings_, d.width, d.height, d.bitsPerPixel / 8)) failVideo();
        std::snprintf(interruptedPath, sizeof interruptedPath, "%s", encoder_.partialPath().c_str());
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            ::sigaction(s, nullptr, &old);
            if (old.sa_handler == SIG_DFL) std::signal(s, removePartial);
        }
    }
    if (!encoder_.writeFrame(d.pixels, d.bytesPerLine)) failVideo();
}

void VideoOutput::sound(const int16_t* samples, int count) {
    if (done_ || !started_) return;
    if (!encoder_.writeSound(samples, count)) failVideo();
}

bool VideoOutput::finish() {
    if (done_) return true;
    done_ = true;
    if (!started_) {
        // The show's own message tells why nothing was shown; a window past the end says so here.
        if (machine::clock::framesDisplayed() == 0) return true;
        host::report("--video: " + settings_.path + ": no frame lies in the chosen window; nothing written");
        return false;
    }
    const bool ok = encoder_.finish();
    interruptedPath[0] = 0;
    if (!ok) {
        host::report("--video: " + settings_.path + ": " + encoder_.error());
        return false;
    }
    return true;
}

void VideoOutput::abandon() {
    done_ = true;
    interruptedPath[0] = 0;
    if (started_) encoder_.abandon();
}

}  // namespace host::encoder
