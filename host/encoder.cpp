#include "host/encoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cctype>
#include <cmath>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/message.h"
#include "host/segments.h"
#include "host/signals.h"
#include "machine/clock.h"
#include "machine/output.h"
#include "platform/platform.h"

extern char** environ;

namespace host::encoder {

namespace {


std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const char* tail) {
    size_t n = std::strlen(tail);
    return text.size() > n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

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

int spawnProgram(const std::string& program, std::vector<std::string> args,
                 const std::vector<std::pair<int, int>>& fds, pid_t& pid) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const auto& [child, ours] : fds) posix_spawn_file_actions_adddup2(&actions, ours, child);
    pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

int waitChild(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return 0x7f00;
    }
}

bool containerFor(const std::string& path, Container& container) {
    std::string name = lower(path);
    if (endsWith(name, ".mp4")) container = Container::mp4;
    else if (endsWith(name, ".mkv")) container = Container::mkv;
    else if (endsWith(name, ".webm")) container = Container::webm;
    else if (endsWith(name, ".gif")) container = Container::gif;
    else if (endsWith(name, ".webp")) container = Container::webp;
    else return false;
    return true;
}

bool isClip(Container container) { return container == Container::gif || container == Container::webp; }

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

int effectiveScale(const Settings& settings, int height) {
    if (settings.size > 0 && height > 0) return std::max(1, settings.size / height);
    return std::max(1, settings.scale);
}

int outputFps(Container container, int fps) {
    if (container == Container::gif) {
        for (int rate : {50, 25, 20, 10, 5, 4, 2, 1})
            if (rate <= fps) return rate;
        return 1;
    }
    if (container == Container::webp) return std::min(fps, 60);
    return fps;
}

std::string ffmpegFileName(const std::string& path) {
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        char dir[PATH_MAX];
        if (::getcwd(dir, sizeof dir)) absolute = std::string(dir) + "/" + path;
    }
    return "file:" + absolute;
}

namespace {

// ffmetadata escapes its special characters with a backslash.
std::string metadataText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Pixels enlarged as blocks after the colour conversion, which then runs once per show pixel:
// to full-resolution chroma at the show's size, enlarged, then subsampled by picking (so that at
// even scales every chroma sample is exactly one show pixel's colour).
std::string videoFilter(int scale, int size) {
    std::string f = "scale=out_color_matrix=bt709:out_range=tv";
    if (scale > 1)
        f += ",format=yuv444p,scale=iw*" + std::to_string(scale) + ":ih*" + std::to_string(scale) +
             ":flags=neighbor:threads=0";
    f += ",format=yuv420p";
    if (size > 0)
        f += ",pad=" + std::to_string(size * 16 / 9) + ":" + std::to_string(size) + ":(ow-iw)/2:(oh-ih)/2:color=black";
    return f;
}

}  // namespace

std::string chapterMetadata(const std::vector<Chapter>& chapters, double duration) {
    std::string text = ";FFMETADATA1\n";
    for (size_t i = 0; i < chapters.size(); ++i) {
        const double end = i + 1 < chapters.size() ? chapters[i + 1].start : duration;
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(std::lrint(chapters[i].start * 1000.0)) +
                "\nEND=" + std::to_string(std::lrint(std::max(end, chapters[i].start) * 1000.0)) +
                "\ntitle=" + metadataText(chapters[i].title) + "\n";
    }
    return text;
}

bool encodedInSegments(Container container) { return container == Container::mp4 || container == Container::mkv; }

std::vector<std::string> h264Arguments(const Settings& settings, int height) {
    std::vector<std::string> a = {"-vf", videoFilter(effectiveScale(settings, height), settings.size),
                                  "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                  "-color_range", "tv"};
    // The sharing presets: quality a video site's own compression keeps (it re-encodes whatever it
    // gets). Enlarged pictures are nearly all the H.264 encoder's work, and each show pixel has
    // four or more coded pixels: x264's superfast preset takes about 70% of veryfast's time there,
    // for about 1.6 times the bytes.
    const std::string crf = settings.size > 0 ? "18" : "16";
    const bool enlarged = effectiveScale(settings, height) > 1;
    a.insert(a.end(), {"-c:v", "libx264", "-preset", enlarged ? "superfast" : "veryfast", "-crf", crf,
                       "-profile:v", "high"});
    return a;
}

std::vector<std::string> ffmpegArguments(const Settings& settings, Container container, int width, int height,
                                         int bytesPerPixel, const std::string& outputPath,
                                         const std::string& chaptersPath, VideoInput input) {
    const bool clip = isClip(container);
    const int scale = effectiveScale(settings, height);
    // ffmpeg holds the frames it has read while it waits for sound; the sound comes one frame
    // behind the picture and is read in packets of about a tenth of a second (the encoders
    // take up to another tenth), so at high frame rates it must hold that many frames: half a
    // second's worth leaves room.
    const int queue = std::max(16, settings.fps / 2 + 16);
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    if (input == VideoInput::h264) {
        // The stream describes itself; the frames are in presentation order at the show's rate.
        a.insert(a.end(), {"-f", "h264", "-thread_queue_size", std::to_string(queue), "-framerate",
                           std::to_string(settings.fps), "-i", "pipe:3"});
    } else {
        a.insert(a.end(), {
            "-f", "rawvideo", "-pix_fmt", bytesPerPixel == 4 ? "bgr0" : "bgr24",
            "-video_size", std::to_string(width) + "x" + std::to_string(height),
            // The raw inputs describe themselves: no probing, which would read ahead on one pipe
            // while the show waits to write the other.
            "-probesize", "32", "-analyzeduration", "0", "-thread_queue_size", std::to_string(queue),
            "-framerate", std::to_string(settings.fps), "-i", "pipe:3",
        });
    }
    if (clip) {
        const int rate = outputFps(container, settings.fps);
        std::string pre = rate != settings.fps ? "fps=" + std::to_string(rate) + "," : "";
        const std::string enlarge =
            scale > 1 ? "scale=iw*" + std::to_string(scale) + ":ih*" + std::to_string(scale) + ":flags=neighbor" : "";
        if (container == Container::gif) {
            // One palette for the whole clip, dithered at the show's size; enlarged afterwards so
            // that the dither stays in whole blocks (the colours are the palette's, mapped exactly).
            std::string g = "[0:v]" + pre + "split[a][b];[a]palettegen=stats_mode=full[p];";
            if (scale > 1)
                g += "[p]split[p1][p2];[b][p1]paletteuse=dither=sierra2_4a,format=bgra," + enlarge +
                     "[e];[e][p2]paletteuse=dither=none[v]";
            else
                g += "[b][p]paletteuse=dither=sierra2_4a[v]";
            a.insert(a.end(), {"-filter_complex", g, "-map", "[v]", "-loop", "0", "-f", "gif"});
        } else {
            std::string f = pre + (enlarge.empty() ? "" : enlarge + ",") + "format=bgra";
            // Lossless: the blocks and the show's exact colours survive.
            a.insert(a.end(), {"-vf", f, "-c:v", "libwebp_anim", "-lossless", "1", "-compression_level", "3",
                               "-loop", "0", "-f", "webp"});
        }
        a.push_back(outputPath);
        return a;
    }
    a.insert(a.end(), {"-probesize", "32", "-analyzeduration", "0", "-f", "s16le", "-ar",
                       std::to_string(machine::clock::sampleRate), "-ac", "1", "-i", "pipe:4"});
    if (!chaptersPath.empty()) a.insert(a.end(), {"-f", "ffmetadata", "-i", chaptersPath, "-map_chapters", "2"});
    a.insert(a.end(), {"-map", "0:v:0", "-map", "1:a:0"});
    if (input == VideoInput::h264) {
        a.insert(a.end(), {"-c:v", "copy"});
    } else if (container != Container::webm) {
        const std::vector<std::string> h264 = h264Arguments(settings, height);
        a.insert(a.end(), h264.begin(), h264.end());
        a.insert(a.end(), {"-g", std::to_string(std::max(1, settings.fps * 2))});
    }
    switch (container) {
    case Container::mp4:
        // The native coder's fast search: at 192 kbit/s for one channel it is transparent, and
        // the default search spends several times the work for no audible gain.
        a.insert(a.end(), {"-c:a", "aac", "-aac_coder", "fast", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"});
        break;
    case Container::mkv:
        // Lossless sound: the file carries exactly what the card played.
        a.insert(a.end(), {"-c:a", "flac", "-f", "matroska"});
        break;
    case Container::webm:
        a.insert(a.end(), {"-vf", videoFilter(scale, settings.size), "-colorspace", "bt709", "-color_primaries",
                           "bt709", "-color_trc", "bt709", "-color_range", "tv"});
        a.insert(a.end(), {"-c:v", "libvpx-vp9", "-crf", settings.size > 0 ? "20" : "24", "-b:v", "0", "-deadline",
                           "realtime", "-cpu-used", "8", "-row-mt", "1", "-c:a", "libopus", "-b:a", "160k", "-f", "webm"});
        break;
    default:
        break;
    }
    a.push_back(outputPath);
    return a;
}

namespace {

// The queue holds frames until an encoder takes them, long after they left the cache: stores
// that bypass it neither read the lines first nor evict what the show works on.
void streamCopy(uint8_t* to, const uint8_t* from, size_t size) {
#if defined(__SSE2__)
    const size_t head = std::min(size, (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15);
    std::memcpy(to, from, head);
    size_t i = head;
    for (; i + 64 <= size; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    std::memcpy(to + i, from + i, size - i);
    _mm_sfence();
#else
    std::memcpy(to, from, size);
#endif
}

}  // namespace

void PipeWriter::start(int fd) {
    fd_ = fd;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    end_ = busy_ = direct_ = false;
    drop_ = false;
    error_ = 0;
    thread_ = std::thread([this] { loop(); });
}

// Blocks until all is written, the pipe fails, or the writer is stopped.
bool PipeWriter::writeAll(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (drop_) return true;
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = n < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

void PipeWriter::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return end_ || drop_ || !queue_.empty(); });
        if (drop_ || (queue_.empty() && end_)) break;
        std::vector<uint8_t> chunk = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        const bool ok = writeAll(chunk.data(), chunk.size());
        lock.lock();
        busy_ = false;
        // Kept at its size: the next chunk of that size is filled without clearing it first.
        spare_.push_back(std::move(chunk));
        space_.notify_all();
        if (!ok) break;
    }
    queue_.clear();
    busy_ = false;
    space_.notify_all();
    space_.wait(lock, [this] { return !direct_; });
    ::close(fd_);
    fd_ = -1;
}

bool PipeWriter::write(const iovec* pieces, int count, size_t limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [&] { return error_ != 0 || fd_ < 0 || queue_.size() < limit; });
    if (error_ != 0 || fd_ < 0) return false;
    int first = 0;
    size_t offset = 0;  // into pieces[first]
    if (queue_.empty() && !busy_) {
        // Nothing ahead of these bytes: as much as the pipe takes now goes without a copy. The
        // thread keeps the descriptor open meanwhile, even when stopped.
        direct_ = true;
        lock.unlock();
        std::vector<iovec> rest(pieces, pieces + count);
        iovec* v = rest.data();
        int left = count;
        while (left > 0) {
            const ssize_t n = ::writev(fd_, v, std::min(left, IOV_MAX));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                const int e = n < 0 ? errno : EIO;
                lock.lock();
                error_ = e;
                direct_ = false;
                space_.notify_all();
                return false;
            }
            size_t done = static_cast<size_t>(n);
            while (left > 0 && done >= v->iov_len) {
                done -= v->iov_len;
                ++v;
                --left;
            }
            if (left > 0) {
                v->iov_base = static_cast<uint8_t*>(v->iov_base) + done;
                v->iov_len -= done;
            }
        }
        lock.lock();
        direct_ = false;
        space_.notify_all();
        if (left == 0) return true;
        if (drop_ || fd_ < 0) return false;
        first = count - left;
        offset = static_cast<size_t>(static_cast<const uint8_t*>(v->iov_base) -
                                     static_cast<const uint8_t*>(pieces[first].iov_base));
    }
    std::vector<uint8_t> chunk;
    if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
    }
    // Copied without the lock, so that the thread goes on writing meanwhile.
    lock.unlock();
    size_t total = 0;
    for (int i = first; i < count; ++i) total += pieces[i].iov_len - (i == first ? offset : 0);
    chunk.resize(total);
    size_t at = 0;
    for (int i = first; i < count; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(pieces[i].iov_base);
        const size_t skip = i == first ? offset : 0;
        streamCopy(chunk.data() + at, bytes + skip, pieces[i].iov_len - skip);
        at += pieces[i].iov_len - skip;
    }
    lock.lock();
    queue_.push_back(std::move(chunk));
    ready_.notify_one();
    return true;
}

bool PipeWriter::finish() {
    if (!thread_.joinable()) return error_ == 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = true;
    }
    ready_.notify_all();
    thread_.join();
    return error_ == 0;
}

void PipeWriter::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        drop_ = true;
    }
    ready_.notify_all();
    thread_.join();
}

int PipeWriter::error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

Encoder::~Encoder() {
    if (running() || video_.started() || sound_.started()) abandon();
}

bool Encoder::start(const Settings& settings, int width, int height, int bytesPerPixel, VideoInput input) {
    Container container;
    if (!containerFor(settings.path, container))
        return fail(settings.path + ": not a .mp4, .mkv, .webm, .gif or .webp file name");
    if (width <= 0 || height <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4) || settings.fps <= 0 ||
        settings.scale < 1)
        return fail("cannot encode this picture format");
    std::string program = settings.ffmpeg.empty() ? findFfmpeg() : settings.ffmpeg;
    if (program.empty()) return fail("the ffmpeg program is not on PATH");

    width_ = width;
    height_ = height;
    bytesPerPixel_ = bytesPerPixel;
    hasSound_ = !isClip(container);
    // ffmpeg reads about a tenth of a second of sound before it takes more than a few frames
    // (and its encoders gather up to another tenth): a quarter of a second of frames may wait.
    framesQueued_ = std::max<size_t>(8, static_cast<size_t>(settings.fps) / 4 + 1);
    // ffmpeg writes the file by its name: the temporary beside it, renamed when complete.
    if (!file_.open(settings.path)) return fail(std::string("cannot write: ") + std::strerror(errno));
    file_.closeDescriptor();
    frames_ = samples_ = 0;

    if (hasSound_ && !settings.chapters.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/intro-chapters-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return fail(std::string("cannot write the chapters: ") + std::strerror(errno));
        chapters_ = name;
        double duration = settings.chapters.back().start + 1.0;
        if (settings.end >= 0.0) duration = std::max(duration, settings.end - settings.start);
        const std::string text = chapterMetadata(settings.chapters, duration);
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!ok) return fail(std::string("cannot write the chapters: ") + std::strerror(errno));
    }

    // A reader that went away must show up as a failed write, not end the show.
    std::signal(SIGPIPE, SIG_IGN);

    int videoPipe[2], soundPipe[2] = {-1, -1};
    if (::pipe2(videoPipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    if (hasSound_ && ::pipe2(soundPipe, O_CLOEXEC) != 0) {
        ::close(videoPipe[0]);
        ::close(videoPipe[1]);
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    // The read ends move to 3 and 4 in ffmpeg; keep them clear of those numbers here.
    int videoRead = ::fcntl(videoPipe[0], F_DUPFD_CLOEXEC, 10);
    int soundRead = hasSound_ ? ::fcntl(soundPipe[0], F_DUPFD_CLOEXEC, 10) : -1;
    ::close(videoPipe[0]);
    if (hasSound_) ::close(soundPipe[0]);
    ::fcntl(videoPipe[1], F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups; a smaller pipe works as well

    std::vector<std::pair<int, int>> fds = {{3, videoRead}};
    if (hasSound_) fds.push_back({4, soundRead});
    pid_t pid = -1;
    const int rc = spawnProgram(program,
                                ffmpegArguments(settings, container, width, height, bytesPerPixel,
                                                ffmpegFileName(file_.writingPath()),
                                                chapters_.empty() ? std::string() : ffmpegFileName(chapters_), input),
                                fds, pid);
    ::close(videoRead);
    if (soundRead >= 0) ::close(soundRead);
    if (rc != 0) {
        ::close(videoPipe[1]);
        if (soundPipe[1] >= 0) ::close(soundPipe[1]);
        return fail("cannot run " + program + ": " + std::strerror(rc));
    }
    pid_ = pid;
    error_.clear();
    video_.start(videoPipe[1]);
    if (hasSound_) sound_.start(soundPipe[1]);
    return true;
}

void frameRows(const uint8_t* pixels, uint32_t bytesPerLine, int width, int height, int bytesPerPixel,
               std::vector<iovec>& rows) {
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
    rows.clear();
    if (bytesPerLine == rowBytes) {
        rows.push_back({const_cast<uint8_t*>(pixels), rowBytes * static_cast<size_t>(height)});
        return;
    }
    for (int y = 0; y < height; ++y)
        rows.push_back({const_cast<uint8_t*>(pixels + static_cast<size_t>(y) * bytesPerLine), rowBytes});
}

bool Encoder::writeFrame(const uint8_t* pixels, uint32_t bytesPerLine) {
    if (!running() || !video_.started()) return false;
    frameRows(pixels, bytesPerLine, width_, height_, bytesPerPixel_, rows_);
    if (!video_.write(rows_.data(), static_cast<int>(rows_.size()), framesQueued_))
        return fail(std::string("ffmpeg stopped reading: ") + std::strerror(video_.error()));
    ++frames_;
    return true;
}

bool Encoder::writeEncoded(const uint8_t* data, size_t size) {
    if (!video_.started()) return false;
    // Compressed, and the segment readers must never wait on the muxer: no limit. A failure is
    // the caller's to report (it runs beside the show's thread).
    iovec piece{const_cast<uint8_t*>(data), size};
    return size == 0 || video_.write(&piece, 1, SIZE_MAX);
}

bool Encoder::writeSound(const int16_t* samples, int count) {
    if (!running()) return false;
    if (count <= 0 || !hasSound_) return true;
    // The pipe carries little-endian samples, as the machine keeps them. The queue has no limit:
    // the sound of a whole show is 22 MB, and a limit could hold up the frames ffmpeg waits for.
    iovec piece{const_cast<int16_t*>(samples), static_cast<size_t>(count) * sizeof(int16_t)};
    if (!sound_.write(&piece, 1, SIZE_MAX))
        return fail(std::string("ffmpeg stopped reading: ") + std::strerror(sound_.error()));
    samples_ += static_cast<uint64_t>(count);
    return true;
}

void Encoder::removeChapters() {
    if (!chapters_.empty()) ::unlink(chapters_.c_str());
    chapters_.clear();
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
    // Both streams end: a healthy ffmpeg then ends by itself, a broken one already has.
    video_.stop();
    sound_.stop();
    if (pid_ > 0) {
        int status = reap(true);
        if (status >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            error_ += " (ffmpeg " + describeStatus(status) + ")";
    }
    removeChapters();
    file_.discard();
    return false;
}

bool Encoder::finish() {
    if (!running()) return error_.empty() ? fail("no video was started") : false;
    // Each stream ends when its last bytes are in; ffmpeg reads the other meanwhile.
    const bool videoOk = video_.finish();
    const int videoError = video_.error();
    const bool soundOk = sound_.finish();
    const int soundError = sound_.error();
    int status = reap(true);
    removeChapters();
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        file_.discard();
        error_ = "ffmpeg failed (" + describeStatus(status) + ")";
        return false;
    }
    if (!videoOk || !soundOk) {
        file_.discard();
        error_ = std::string("ffmpeg stopped reading: ") + std::strerror(videoOk ? soundError : videoError);
        return false;
    }
    if (!file_.commit()) {
        error_ = std::string("cannot complete the file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void Encoder::abandon() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    video_.stop();
    sound_.stop();
    if (pid_ > 0) reap(true);
    removeChapters();
    file_.discard();
}

// --- The show's --video output. ---

namespace {

// Removes the partial file when the run is interrupted; the path lives in static storage so
// that the handler needs nothing but unlink.
char interruptedPath[PATH_MAX] = {};
char interruptedChapters[PATH_MAX] = {};

void removePartial(int sig) {
    if (interruptedPath[0]) ::unlink(interruptedPath);
    if (interruptedChapters[0]) ::unlink(interruptedChapters);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

int check(const Settings& settings) {
    Container container;
    if (!containerFor(settings.path, container)) {
        host::report("--video: " + settings.path + ": the file name must end in .mp4, .mkv, .webm, .gif or .webp");
        return 2;
    }
    if (settings.fps <= 0) {
        host::report("--video: needs a frame rate of at least 1 (--fps)");
        return 2;
    }
    if (settings.size > 0 && settings.scaleGiven) {
        host::report("--size " + std::to_string(settings.size) +
                     "p chooses the scale itself (the largest that fits its height); --scale " +
                     std::to_string(settings.scale) + " would overrule it: give one of them");
        return 2;
    }
    if (settings.size > 0 && isClip(container)) {
        host::report("--size is for .mp4, .mkv and .webm videos; a clip takes --scale");
        return 2;
    }
    if (isClip(container)) {
        const double length = settings.end >= 0.0 ? settings.end - settings.start : -1.0;
        if (length < 0.0 || length > longestClip) {
            host::report("--video: " + settings.path + ": a clip is a short passage: give --end (and --start), at most " +
                         std::to_string(static_cast<int>(longestClip)) + " seconds apart" +
                         (length < 0.0 ? "" : "; this window is longer"));
            return 2;
        }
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

VideoOutput::VideoOutput() = default;
VideoOutput::~VideoOutput() = default;

// The run ends; the exit abandons this output with the others.
void VideoOutput::failVideo(const std::string& error) {
    // ffmpeg gone with the same Ctrl-C: the run ends as interrupted, not as a failed encoder.
    signals::exitIfPending();
    host::report("--video: " + settings_.path + ": " + error);
    done_ = true;
    interruptedPath[0] = interruptedChapters[0] = 0;
    platform::exitToDos(1);
}

void VideoOutput::frame(const machine::Frame& frame) {
    if (done_) return;
    const machine::vesa::Display& d = frame.display();
    if (!d.graphics || !d.pixels) return;
    if (!started_) {
        started_ = true;
        // Chapters count from the first frame, which opens the first one with the part it shows;
        // a change that its sound, rendered ahead, has already made belongs to it.
        constexpr double renderedAhead = 2.0 * 1024 / machine::clock::sampleRate;
        std::vector<Chapter> chapters;
        if (!settings_.chapters.empty()) {
            const int first = platform::framePart();
            chapters.push_back({0.0, first, chapterTitle(first)});
            for (const Chapter& c : settings_.chapters)
                if (c.start > frame.seconds + renderedAhead && c.part != chapters.back().part)
                    chapters.push_back({c.start - frame.seconds, c.part, c.title});
        }
        settings_.chapters = chapters;
        Container container;
        containerFor(settings_.path, container);
        const int bytesPerPixel = d.bitsPerPixel / 8;
        if (encodedInSegments(container)) {
            if (!encoder_.start(settings_, d.width, d.height, bytesPerPixel, VideoInput::h264)) failVideo(encoder_.error());
            segments_ = std::make_unique<SegmentEncoders>();
            if (!segments_->start(settings_, d.width, d.height, bytesPerPixel, encoder_)) failVideo(segments_->error());
        } else if (!encoder_.start(settings_, d.width, d.height, bytesPerPixel)) {
            failVideo(encoder_.error());
        }
        std::snprintf(interruptedPath, sizeof interruptedPath, "%s", encoder_.partialPath().c_str());
        std::snprintf(interruptedChapters, sizeof interruptedChapters, "%s", encoder_.chaptersPath().c_str());
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            ::sigaction(s, nullptr, &old);
            if (old.sa_handler == SIG_DFL) std::signal(s, removePartial);
        }
    }
    if (segments_) {
        if (!segments_->writeFrame(d.pixels, d.bytesPerLine)) failVideo(segments_->error());
    } else if (!encoder_.writeFrame(d.pixels, d.bytesPerLine)) {
        failVideo(encoder_.error());
    }
}

void VideoOutput::sound(const int16_t* samples, int count) {
    if (done_ || !started_) return;
    if (!encoder_.writeSound(samples, count)) failVideo(encoder_.error());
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
    if (segments_ && !segments_->finish()) {
        host::report("--video: " + settings_.path + ": " + segments_->error());
        abandon();
        return false;
    }
    const bool ok = encoder_.finish();
    interruptedPath[0] = interruptedChapters[0] = 0;
    if (!ok) {
        host::report("--video: " + settings_.path + ": " + encoder_.error());
        return false;
    }
    return true;
}

void VideoOutput::abandon() {
    done_ = true;
    interruptedPath[0] = interruptedChapters[0] = 0;
    if (segments_) segments_->abandon();
    if (started_) encoder_.abandon();
}

std::string chapterTitle(int part) { return "part " + std::to_string(part) + ", " + platform::partName(part); }

std::vector<Chapter> partChapters(double end) {
    // The show's schedule of its parts, which its tests hold equal to the soundtrack's ticks: no
    // pass of the soundtrack before the run.
    int count = 0;
    const platform::PartStart* parts = platform::partSchedule(count);
    std::vector<Chapter> chapters;
    for (int i = 0; i < count; ++i) {
        if (end >= 0.0 && parts[i].seconds > end) break;
        chapters.push_back({parts[i].seconds, parts[i].part, chapterTitle(parts[i].part)});
    }
    return chapters;
}

}  // namespace host::encoder
