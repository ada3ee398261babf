#!/usr/bin/env python3
"""Draws the show's own pictures from geometry and writes them as text art for the C++ sources.

    tools/content_art.py            rewrite effects/content/{font,emblem,shape}.inc

font.inc    48 glyphs of 16 x 16, one character per pixel: ' ' . + # = ink 0..3
emblem.inc  the 80 x 120 logo of the mosaic (a level meter), one character per pixel: ' .:-=+*#' = grey 0..7
shape.inc   the points and triangles of the sparkle word, within 255 x 108

The C++ side turns the text art into the stored formats (the run-length stream, the font bytes);
edit the geometry here, or touch up the art by hand.
"""

import math
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "effects", "content")

# --------------------------------------------------------------------------------------------
# Font: every glyph is a few strokes (polylines, arcs, dots) drawn with a round pen; the ink of
# a pixel is its covered share in quarters, so curves get soft edges.

PEN = 0.82      # pen radius in pixels
DOT = 0.95      # radius of the dots of i, j, colon, full stop


def arc(cx, cy, rx, ry, a0, a1, steps=None):
    """Points of an ellipse arc; angles in degrees, 90 is up (screen y grows downward)."""
    if steps is None:
        steps = max(4, int(abs(a1 - a0) / 10))
    pts = []
    for k in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * k / steps)
        pts.append((cx + rx * math.cos(a), cy - ry * math.sin(a)))
    return pts


def ring(cx, cy, rx, ry):
    return arc(cx, cy, rx, ry, 0, 360, 40)


def line(*pts):
    return list(pts)


# Baseline at y = 11, x-height at 5, ascenders from 1.5, descenders to 13.5, digits 2..11.
GLYPHS = {
    "0": [ring(7.5, 6.5, 3.2, 4.5)],
    "1": [line((5.2, 4.2), (8.3, 2.3), (8.3, 11.0))],
    "2": [arc(7.5, 4.9, 3.0, 2.9, 160, -30) + [(4.4, 11.0), (11.0, 11.0)]],
    "3": [arc(7.4, 4.4, 2.8, 2.4, 150, -90), arc(7.4, 8.8, 3.1, 2.3, 90, -150)],
    "4": [line((9.6, 11.0), (9.6, 2.3), (3.9, 8.6), (11.6, 8.6))],
    "5": [line((10.6, 2.3), (5.2, 2.3), (4.7, 6.4)) + arc(7.5, 8.3, 3.1, 2.7, 140, -150)],
    "6": [ring(7.5, 8.3, 3.0, 2.7), arc(10.6, 8.3, 6.1, 6.3, 180, 108)],
    "7": [line((4.4, 2.3), (11.0, 2.3), (6.6, 11.0))],
    "8": [ring(7.5, 4.3, 2.6, 2.2), ring(7.5, 8.7, 3.1, 2.3)],
    "9": [ring(7.5, 4.7, 3.0, 2.7), arc(4.4, 4.7, 6.1, 6.3, 0, -72)],
    ":": [("dot", 7.5, 6.0), ("dot", 7.5, 10.4)],
    ";": [("dot", 7.5, 6.0), ("dot", 7.5, 10.4), line((7.9, 10.6), (6.4, 13.2))],
    "<": [("dot", 7.5, 10.4)],                      # full stop
    "=": [line((4.0, 6.6), (11.0, 6.6)), line((4.0, 9.6), (11.0, 9.6))],
    ">": [line((2.5, 12.4), (12.5, 12.4))],         # low bar
    "@": [ring(7.2, 8.2, 3.0, 2.8), line((10.3, 5.0), (10.3, 11.0)),
          ("dot", 5.4, 2.5), ("dot", 9.4, 2.5)],    # a with diaeresis
    "A": [ring(7.2, 8.2, 3.0, 2.8), line((10.3, 5.0), (10.3, 11.0))],
    "B": [line((4.5, 2.1), (4.5, 11.0)), ring(7.6, 8.0, 3.0, 3.0)],
    "C": [arc(8.0, 8.0, 3.3, 3.0, 45, 315)],
    "D": [ring(7.4, 8.0, 3.0, 3.0), line((10.5, 2.1), (10.5, 11.0))],
    "E": [line((4.6, 8.0), (11.0, 8.0)) + arc(7.8, 8.0, 3.2, 3.0, 0, 310)],
    "F": [arc(9.4, 4.1, 2.0, 2.0, 40, 180) + [(7.5, 11.0)], line((4.8, 5.6), (10.4, 5.6))],
    "G": [ring(7.4, 7.6, 3.0, 2.6), line((10.5, 5.0), (10.5, 11.2)) + arc(7.6, 11.2, 2.9, 2.2, 0, -160)],
    "H": [line((4.5, 2.1), (4.5, 11.0)), arc(7.5, 8.0, 3.0, 3.0, 180, 0) + [(10.5, 11.0)]],
    "I": [line((7.5, 5.7), (7.5, 11.0)), ("dot", 7.5, 2.5)],
    "J": [line((9.0, 5.7), (9.0, 11.2)) + arc(6.6, 11.2, 2.4, 2.1, 0, -170), ("dot", 9.0, 2.5)],
    "K": [line((4.5, 2.1), (4.5, 11.0)), line((10.5, 5.0), (4.9, 8.7)), line((6.8, 7.6), (11.0, 11.0))],
    "L": [line((6.5, 2.1), (6.5, 9.2)) + arc(8.6, 9.2, 2.1, 1.8, 180, 300)],
    "M": [line((3.0, 5.0), (3.0, 11.0)),
          arc(5.3, 7.6, 2.3, 2.5, 180, 0) + [(7.6, 11.0)],
          arc(9.9, 7.6, 2.3, 2.5, 180, 0) + [(12.2, 11.0)]],
    "N": [line((4.5, 5.0), (4.5, 11.0)), arc(7.5, 8.0, 3.0, 3.0, 180, 0) + [(10.5, 11.0)]],
    "O": [ring(7.5, 8.0, 3.3, 3.0)],
    "P": [ring(7.6, 8.0, 3.0, 3.0), line((4.5, 5.0), (4.5, 13.6))],
    "Q": [ring(7.4, 8.0, 3.0, 3.0), line((10.5, 5.0), (10.5, 13.6))],
    "R": [line((5.0, 5.0), (5.0, 11.0)), arc(8.1, 8.0, 3.1, 3.0, 180, 55)],
    "S": [arc(7.6, 6.5, 2.8, 1.6, 25, 270) + arc(7.4, 9.6, 2.9, 1.5, 90, -155)],
    "T": [line((7.0, 2.8), (7.0, 9.4)) + arc(9.0, 9.4, 2.0, 1.6, 180, 300), line((4.4, 5.5), (10.4, 5.5))],
    "U": [line((4.5, 5.0), (4.5, 8.0)) + arc(7.5, 8.0, 3.0, 3.0, 180, 360), line((10.5, 5.0), (10.5, 11.0))],
    "V": [line((4.0, 5.0), (7.5, 11.0), (11.0, 5.0))],
    "W": [line((2.4, 5.0), (4.9, 11.0), (7.5, 6.6), (10.1, 11.0), (12.6, 5.0))],
    "X": [line((4.4, 5.0), (10.6, 11.0)), line((10.6, 5.0), (4.4, 11.0))],
    "Y": [line((4.4, 5.0), (7.6, 10.8)), line((10.8, 5.0), (6.0, 13.6))],
    "Z": [line((4.6, 5.0), (10.6, 5.0), (4.6, 11.0), (10.8, 11.0))],
}
# Codes 48..95 in order; '?' and '[' .. '_' stay blank.
CODES = "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
INK = " .+#"


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / l2))
    x, y = ax + t * dx, ay + t * dy
    return math.hypot(px - x, py - y)


def covered(strokes, px, py):
    for s in strokes:
        if isinstance(s, tuple) and s[0] == "dot":
            if math.hypot(px - s[1], py - s[2]) <= DOT:
                return True
            continue
        for a, b in zip(s, s[1:]):
            if segment_distance(px, py, a, b) <= PEN:
                return True
    return False


def shape_map(strokes):
    """Widens the glyphs and gives the lower case a tall x-height; descenders stay in the box."""
    ys = [(2.1, 1.8), (5.0, 4.0), (11.0, 10.6), (13.6, 12.75)]

    def fy(y):
        for (a, a2), (b, b2) in zip(ys, ys[1:]):
            if y <= b or b == ys[-1][0]:
                return a2 + (y - a) * (b2 - a2) / (b - a)
        return y

    def fx(x):
        return 7.5 + (x - 7.5) * 1.22

    out = []
    for s in strokes:
        if isinstance(s, tuple) and s[0] == "dot":
            out.append(("dot", fx(s[1]), fy(s[2])))
        else:
            out.append([(fx(x), fy(y)) for x, y in s])
    # Wide letters (m, w) are narrowed again to keep their ink in columns 1..14.
    xs = [p[1] for p in out if isinstance(p, tuple)] + [x for s in out if isinstance(s, list) for x, _ in s]
    lo, hi = 1.2 + PEN, 14.8 - PEN
    if xs and (min(xs) < lo or max(xs) > hi):
        k = min((7.5 - lo) / max(7.5 - min(xs), 1e-9), (hi - 7.5) / max(max(xs) - 7.5, 1e-9))
        out = [("dot", 7.5 + (s[1] - 7.5) * k, s[2]) if isinstance(s, tuple) else
               [(7.5 + (x - 7.5) * k, y) for x, y in s] for s in out]
    return out


def render_glyph(strokes):
    strokes = shape_map(strokes)
    rows = []
    n = 6  # samples per pixel edge
    for y in range(16):
        row = ""
        for x in range(16):
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    if covered(strokes, x + (sx + 0.5) / n, y + (sy + 0.5) / n):
                        hits += 1
            ink = int(math.floor(hits / (n * n) * 3 + 0.5))
            if ink and not (1 <= x <= 14 and 1 <= y <= 13):
                raise SystemExit("glyph ink outside its box at %d,%d" % (x, y))
            row += INK[ink]
        rows.append(row)
    return rows


def write_font():
    with open(os.path.join(OUT, "font.inc"), "w") as f:
        f.write("// Generated by tools/content_art.py: 48 glyphs for the codes 48..95, ink ' ' . + # = 0..3.\n")
        for c in CODES:
            rows = render_glyph(GLYPHS.get(c, []))
            f.write("// code %d '%s'\n" % (ord(c), c))
            for r in rows:
                f.write('"%s"\n' % r)
    print("font.inc: %d glyphs" % len(CODES))


# --------------------------------------------------------------------------------------------
# Emblem of the mosaic: the picture of a sound, five rounded bars of a level meter around a thin
# centre line, brightest along the line, in eight greys. Bars and gaps are wider than the largest
# mosaic block (5 logo pixels), so the meter still reads through the mosaic.

GREYS = " .:-=+*#"
W, H = 80, 120
BAR_HEIGHTS = (0.46, 0.78, 1.0, 0.66, 0.38)
BAR_WIDTH, BAR_STEP, BAR_LEFT = 10.0, 16.0, 3.0


def emblem_level(x, y):
    px, py = x + 0.5, y + 0.5
    mid = H / 2.0
    for k, height in enumerate(BAR_HEIGHTS):
        half = height * 52.0
        cx = BAR_LEFT + k * BAR_STEP + BAR_WIDTH / 2
        r = BAR_WIDTH / 2
        # Distance to the capsule: a vertical segment of the bar's height, widened by r.
        dy = max(0.0, abs(py - mid) - (half - r))
        d = math.hypot(px - cx, dy)
        if d <= r:
            return 7 - min(3, int(3.99 * abs(py - mid) / half))
        if d <= r + 1.0:
            return 2
    if abs(py - mid) <= 0.5:
        return 3
    return 0


def write_emblem():
    with open(os.path.join(OUT, "emblem.inc"), "w") as f:
        f.write("// Generated by tools/content_art.py: 80 x 120 greys ' .:-=+*#' = 0..7.\n")
        for y in range(H):
            f.write('"%s"\n' % "".join(GREYS[emblem_level(x, y)] for x in range(W)))
    print("emblem.inc: %d x %d" % (W, H))


# --------------------------------------------------------------------------------------------
# The sparkle word: "INTRO" in geometric capitals, every letter a set of convex quads and
# triangles; the curves of R and O are rings of short segments.

STROKE = 13.0
TOP, BOTTOM = 4.0, 104.0


def rect(x0, y0, x1, y1):
    return [[(x0, y0), (x1, y0), (x1, y1), (x0, y1)]]


def quad(*pts):
    return [list(pts)]


def ring_quads(cx, cy, rx, ry, a0, a1, steps, width=STROKE):
    polys = []
    for k in range(steps):
        t0 = math.radians(a0 + (a1 - a0) * k / steps)
        t1 = math.radians(a0 + (a1 - a0) * (k + 1) / steps)
        o0 = (cx + rx * math.cos(t0), cy - ry * math.sin(t0))
        o1 = (cx + rx * math.cos(t1), cy - ry * math.sin(t1))
        i0 = (cx + (rx - width) * math.cos(t0), cy - (ry - width) * math.sin(t0))
        i1 = (cx + (rx - width) * math.cos(t1), cy - (ry - width) * math.sin(t1))
        polys.append([o0, o1, i1, i0])
    return polys


# Segments of the curves and the number of O's segments filled as fans around their centres:
# chosen so that the word has 186 points and 180 triangles.
O_STEPS, R_STEPS, O_FANS = 50, 20, 9


def word_polygons():
    polys = []
    x = 2.0
    # I
    polys += rect(x, TOP, x + STROKE, BOTTOM)
    x += STROKE + 12
    # N
    w = 46.0
    polys += rect(x, TOP, x + STROKE, BOTTOM)
    polys += rect(x + w - STROKE, TOP, x + w, BOTTOM)
    polys += quad((x + STROKE, TOP), (x + STROKE + 1, TOP), (x + w - STROKE, BOTTOM - 20), (x + w - STROKE, BOTTOM),
                  (x + w - STROKE - 1, BOTTOM), (x + STROKE, TOP + 20))
    x += w + 10
    # T
    w = 46.0
    polys += rect(x, TOP, x + w, TOP + STROKE)
    polys += rect(x + (w - STROKE) / 2, TOP + STROKE, x + (w + STROKE) / 2, BOTTOM)
    x += w + 10
    # R: stem, bowl of two straight bars and a half ring, leg
    w = 44.0
    bowl = 56.0
    r = bowl / 2
    polys += rect(x, TOP, x + STROKE, BOTTOM)
    polys += rect(x + STROKE, TOP, x + w - r, TOP + STROKE)
    polys += rect(x + STROKE, TOP + bowl - STROKE, x + w - r, TOP + bowl)
    polys += ring_quads(x + w - r, TOP + r, r, r, 90, -90, R_STEPS)
    polys += quad((x + w - r - 8, TOP + bowl), (x + w - r + 6, TOP + bowl), (x + w, BOTTOM), (x + w - STROKE - 2, BOTTOM))
    x += w + 10
    # O
    w = 255.0 - 2 - x
    o = ring_quads(x + w / 2, (TOP + BOTTOM) / 2, w / 2, (BOTTOM - TOP) / 2, 0, 360, O_STEPS)
    polys += [("fan", q) if k * O_FANS // O_STEPS != (k + 1) * O_FANS // O_STEPS else q for k, q in enumerate(o)]
    return polys


def triangulate(poly):
    """Fan of a convex polygon, from its first corner or, marked "fan", from its centre."""
    if isinstance(poly, tuple):
        q = poly[1]
        c = (sum(p[0] for p in q) / len(q), sum(p[1] for p in q) / len(q))
        return [(c, q[k], q[(k + 1) % len(q)]) for k in range(len(q))]
    return [(poly[0], poly[k], poly[k + 1]) for k in range(1, len(poly) - 1)]


def shape_tables():
    points = []
    index = {}
    tris = []

    def point(p):
        q = (int(round(p[0])), int(round(p[1])))
        assert 0 <= q[0] <= 254 and 0 <= q[1] <= 107, q
        if q not in index:
            index[q] = len(points)
            points.append(q)
        return index[q]

    for poly in word_polygons():
        for t in triangulate(poly):
            a, b, c = (point(p) for p in t)
            if len({a, b, c}) < 3:
                continue
            pa, pb, pc = points[a], points[b], points[c]
            cross = (pb[0] - pa[0]) * (pc[1] - pa[1]) - (pb[1] - pa[1]) * (pc[0] - pa[0])
            if cross == 0:
                continue
            # Second vertex topmost; seen from it the first ends the right edge, the third the left.
            v = sorted([a, b, c], key=lambda i: (points[i][1], points[i][0]))
            top, others = v[0], v[1:]
            o1, o2 = others
            t_, p1, p2 = points[top], points[o1], points[o2]
            cr = (p1[0] - t_[0]) * (p2[1] - t_[1]) - (p1[1] - t_[1]) * (p2[0] - t_[0])
            right, left = (o1, o2) if cr > 0 else (o2, o1)
            tris.append((right, top, left))
    return points, tris


def write_shape():
    points, tris = shape_tables()
    with open(os.path.join(OUT, "shape.inc"), "w") as f:
        f.write("// Generated by tools/content_art.py: the word INTRO in %d points and %d triangles.\n"
                % (len(points), len(tris)))
        f.write("constexpr uint8_t shapePointData[][2] = {\n")
        for k in range(0, len(points), 8):
            f.write("    " + " ".join("{%d, %d}," % p for p in points[k:k + 8]) + "\n")
        f.write("};\n")
        f.write("constexpr uint8_t shapeTriangleData[][3] = {\n")
        for k in range(0, len(tris), 6):
            f.write("    " + " ".join("{%d, %d, %d}," % t for t in tris[k:k + 6]) + "\n")
        f.write("};\n")
    print("shape.inc: %d points, %d triangles" % (len(points), len(tris)))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    write_font()
    write_emblem()
    write_shape()
