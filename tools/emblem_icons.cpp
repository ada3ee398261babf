// emblem_icons: the program's desktop icon, drawn from the level-meter emblem of the logo mosaic.
//   emblem_icons OUTDIR SIZE...   writes OUTDIR/NxN/apps/intro.png for each size and
//                                 OUTDIR/scalable/apps/intro.svg (the hicolor theme's layout)
// The PNGs are the emblem's own pixels, area-averaged onto a dark rounded tile; the SVG draws the
// same bars, measured from those pixels, as rounded bars with the same bands of grey.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int artWidth = 80, artHeight = 120;
constexpr char art[] =
#include "effects/content/emblem.inc"
    ;
static_assert(sizeof(art) - 1 == artWidth * artHeight, "80 x 120 greys");

// The icon is a square of 128 emblem pixels; the emblem stands in its middle.
constexpr int canvas = 128;
constexpr int left = (canvas - artWidth) / 2, top = (canvas - artHeight) / 2;
constexpr double corner = 22.0;

int grey(int x, int y) {
    if (x < 0 || y < 0 || x >= artWidth || y >= artHeight) return 0;
    static constexpr char greys[] = " .:-=+*#";
    const char* at = std::find(greys, greys + 8, art[y * artWidth + x]);
    if (at == greys + 8) {
        std::fprintf(stderr, "emblem_icons: the emblem holds a character outside ' .:-=+*#'\n");
        std::exit(1);
    }
    return int(at - greys);
}

struct Rgb {
    double r, g, b;
};

// The mosaic shows the emblem's eight greys dimmed to at most 132; on a small tile they are
// stretched to full brightness and tinted with the cyan of the scene's text.
constexpr int greyTable[8] = {0, 0, 15, 32, 55, 76, 99, 132};
const Rgb tile = {11, 16, 20};

Rgb colour(int index) {
    const double v = greyTable[index] / 132.0;
    return {tile.r + v * (140 - tile.r), tile.g + v * (250 - tile.g), tile.b + v * (255 - tile.b)};
}

std::string hex(const Rgb& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", int(std::lround(c.r)), int(std::lround(c.g)),
                  int(std::lround(c.b)));
    return text;
}

bool insideTile(double x, double y) {
    const double dx = std::max({corner - x, x - (canvas - corner), 0.0});
    const double dy = std::max({corner - y, y - (canvas - corner), 0.0});
    return dx * dx + dy * dy <= corner * corner;
}

bool writePng(const std::filesystem::path& path, int size) {
    // Enough samples per output pixel to average every emblem pixel it covers.
    const int samples = std::max(4, 2 * ((canvas + size - 1) / size));
    std::vector<png_byte> rgba(size_t(size) * size * 4);
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, covered = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    const double x = (px + (sx + 0.5) / samples) * canvas / size;
                    const double y = (py + (sy + 0.5) / samples) * canvas / size;
                    if (!insideTile(x, y)) continue;
                    const Rgb c = colour(grey(int(std::floor(x)) - left, int(std::floor(y)) - top));
                    r += c.r, g += c.g, b += c.b, covered += 1;
                }
            png_byte* out = &rgba[(size_t(py) * size + px) * 4];
            // Colours are averaged over the covered samples only, so the rounded edge does not darken.
            const double n = covered > 0 ? covered : 1;
            out[0] = png_byte(std::lround(r / n));
            out[1] = png_byte(std::lround(g / n));
            out[2] = png_byte(std::lround(b / n));
            out[3] = png_byte(std::lround(255.0 * covered / (samples * samples)));
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size);
    image.height = png_uint_32(size);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "emblem_icons: cannot write %s: %s\n", path.c_str(), image.message);
        return false;
    }
    return true;
}

struct Bar {
    int x0, x1, y0, y1;  // the bar with its rim, inclusive
};

// The bars are the runs of columns that hold anything but the centre line.
std::vector<Bar> measureBars(int centreRow) {
    auto onLine = [&](int y) { return y == centreRow || y == centreRow + 1; };
    auto barColumn = [&](int x) {
        for (int y = 0; y < artHeight; ++y)
            if (grey(x, y) != 0 && !onLine(y)) return true;
        return false;
    };
    std::vector<Bar> bars;
    for (int x = 0; x < artWidth; ++x) {
        if (!barColumn(x)) continue;
        Bar bar{x, x, artHeight, -1};
        while (bar.x1 + 1 < artWidth && barColumn(bar.x1 + 1)) ++bar.x1;
        for (int y = 0; y < artHeight; ++y)
            for (int c = bar.x0; c <= bar.x1; ++c)
                if (grey(c, y) != 0 && !onLine(y)) {
                    bar.y0 = std::min(bar.y0, y);
                    bar.y1 = std::max(bar.y1, y);
                }
        bars.push_back(bar);
        x = bar.x1;
    }
    return bars;
}

bool writeSvg(const std::filesystem::path& path) {
    // The centre line: the first row whose outermost pixel is lit.
    int centreRow = 0;
    while (centreRow < artHeight && grey(0, centreRow) == 0) ++centreRow;
    if (centreRow + 1 >= artHeight) {
        std::fprintf(stderr, "emblem_icons: the emblem has no centre line\n");
        return false;
    }
    const std::vector<Bar> bars = measureBars(centreRow);
    std::string svg;
    auto add = [&](const std::string& s) { svg += s + "\n"; };
    auto num = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(canvas) + "\" height=\"" + num(canvas) +
        "\" viewBox=\"0 0 " + num(canvas) + " " + num(canvas) + "\">");
    add("<defs>");
    for (size_t k = 0; k < bars.size(); ++k) {
        const Bar& b = bars[k];
        // Bands of grey down the bar's middle column, inside its rim, as hard-edged stops.
        const int cx = (b.x0 + b.x1) / 2, from = b.y0 + 1, to = b.y1 - 1;
        add("<linearGradient id=\"bar" + std::to_string(k) + "\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"" +
            num(top + from) + "\" x2=\"0\" y2=\"" + num(top + to + 1) + "\">");
        const double span = to + 1 - from;
        int y = from;
        while (y <= to) {
            const int g = grey(cx, y);
            int end = y;
            while (end + 1 <= to && grey(cx, end + 1) == g) ++end;
            const std::string c = hex(colour(g));
            add("<stop offset=\"" + num((y - from) / span) + "\" stop-color=\"" + c + "\"/>");
            add("<stop offset=\"" + num((end + 1 - from) / span) + "\" stop-color=\"" + c + "\"/>");
            y = end + 1;
        }
        add("</linearGradient>");
    }
    add("</defs>");
    add("<rect width=\"" + num(canvas) + "\" height=\"" + num(canvas) + "\" rx=\"" + num(corner) + "\" fill=\"" +
        hex(tile) + "\"/>");
    add("<rect x=\"" + num(left) + "\" y=\"" + num(top + centreRow) + "\" width=\"" + num(artWidth) +
        "\" height=\"2\" fill=\"" + hex(colour(grey(0, centreRow))) + "\"/>");
    for (size_t k = 0; k < bars.size(); ++k) {
        const Bar& b = bars[k];
        const double w = b.x1 + 1 - b.x0, h = b.y1 + 1 - b.y0;
        const int rim = grey(b.x0, (b.y0 + b.y1) / 2);
        add("<rect x=\"" + num(left + b.x0) + "\" y=\"" + num(top + b.y0) + "\" width=\"" + num(w) + "\" height=\"" +
            num(h) + "\" rx=\"" + num(w / 2) + "\" fill=\"" + hex(colour(rim)) + "\"/>");
        add("<rect x=\"" + num(left + b.x0 + 1) + "\" y=\"" + num(top + b.y0 + 1) + "\" width=\"" + num(w - 2) +
            "\" height=\"" + num(h - 2) + "\" rx=\"" + num(w / 2 - 1) + "\" fill=\"url(#bar" + std::to_string(k) +
            ")\"/>");
    }
    add("</svg>");
    std::ofstream out(path, std::ios::binary);
    out << svg;
    out.close();
    if (!out) {
        std::fprintf(stderr, "emblem_icons: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: emblem_icons OUTDIR SIZE...\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::error_code error;
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "emblem_icons: '%s' is not a size from 8 to 1024\n", argv[i]);
            return 2;
        }
        const std::filesystem::path dir = root / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::filesystem::create_directories(dir, error);
        if (!writePng(dir / "intro.png", size)) return 1;
    }
    const std::filesystem::path dir = root / "scalable" / "apps";
    std::filesystem::create_directories(dir, error);
    return writeSvg(dir / "intro.svg") ? 0 : 1;
}
