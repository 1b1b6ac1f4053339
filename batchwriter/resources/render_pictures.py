#!/usr/bin/env python3
"""Renders the station's pictures with ImageMagick's `convert`.

    python3 render_pictures.py [output folder]     (default: this folder)

Writes LOGO.png (200x100), tag.png (64x64) and the digit tiles 0.png .. 9.png
(128x128), all RGBA. Everything is drawn four times larger and scaled down, so
edges come out smooth. Only the standard library and `convert` are needed.
"""

import math
import os
import subprocess
import sys

SCALE = 4

# Seven-segment layout: which segments light for each digit.
SEGMENTS = {
    0: "abcdef", 1: "bc", 2: "abdeg", 3: "abcdg", 4: "bcfg",
    5: "acdfg", 6: "acdefg", 7: "abc", 8: "abcdefg", 9: "abcdfg",
}

TAG_COLOUR = "#f0a12a"
TAG_EDGE = "#9a5a0c"
INK = "#263238"


def convert(args, out):
    # No date chunks: re-running the script gives the same bytes.
    cmd = ["convert"] + args + ["-strip", "-define", "png:exclude-chunks=date,time", "PNG32:" + out]
    subprocess.run(cmd, check=True)


def poly(points):
    return "polygon " + " ".join(f"{x:.2f},{y:.2f}" for x, y in points)


# --- digit tiles ------------------------------------------------------------

def segment_polygons(skew):
    """Polygons of segments a..g on a 128-unit tile (before SCALE)."""
    t = 13.0     # stroke width
    gap = 2.2    # dark gap between neighbouring segments
    left, right = 38.0, 90.0
    top, mid, bottom = 20.0, 64.0, 108.0
    h = t / 2

    def horizontal(y):
        x1, x2 = left + gap, right - gap
        return [(x1, y), (x1 + h, y - h), (x2 - h, y - h), (x2, y), (x2 - h, y + h), (x1 + h, y + h)]

    def vertical(x, y1, y2):
        y1, y2 = y1 + gap, y2 - gap
        return [(x, y1), (x + h, y1 + h), (x + h, y2 - h), (x, y2), (x - h, y2 - h), (x - h, y1 + h)]

    segs = {
        "a": horizontal(top), "g": horizontal(mid), "d": horizontal(bottom),
        "f": vertical(left, top, mid), "b": vertical(right, top, mid),
        "e": vertical(left, mid, bottom), "c": vertical(right, mid, bottom),
    }
    # A slight forward lean, pivoting on the tile's middle line.
    k = math.tan(math.radians(skew))
    return {name: [((x + (64 - y) * k) * SCALE, y * SCALE) for x, y in pts] for name, pts in segs.items()}


def render_digit(digit, out):
    s = SCALE
    size = 128 * s
    segs = segment_polygons(6)
    lit = [poly(p) for n, p in segs.items() if n in SEGMENTS[digit]]
    dark = [poly(p) for n, p in segs.items() if n not in SEGMENTS[digit]]
    r = 18 * s

    tile = [
        "-fill", "#0b0d10", "-draw", f"roundrectangle {2*s},{3*s} {125*s},{126*s} {r},{r}",      # drop edge
        "-fill", "#22262d", "-draw", f"roundrectangle {2*s},{2*s} {125*s},{124*s} {r},{r}",
        "-fill", "#15181d", "-draw", f"roundrectangle {7*s},{7*s} {120*s},{119*s} {r-5*s},{r-5*s}",
        # faint glass highlight over the upper half
        "-fill", "rgba(255,255,255,0.05)", "-draw", f"roundrectangle {7*s},{7*s} {120*s},{62*s} {r-5*s},{r-5*s}",
    ]
    args = ["-size", f"{size}x{size}", "xc:none"] + tile
    # unlit segments, barely visible, like a real LED display
    args += ["-fill", "#3a1716", "-draw", " ".join(dark)] if dark else []
    # glow under the lit segments
    args += ["(", "-size", f"{size}x{size}", "xc:none", "-fill", "#ff2a1a", "-draw", " ".join(lit),
             "-channel", "A", "-blur", f"0x{5*s}", "-evaluate", "multiply", "0.75", "+channel", ")",
             "-composite"]
    args += ["-fill", "#ff3b24", "-draw", " ".join(lit)]
    # a hotter core in each lit segment
    args += ["(", "-size", f"{size}x{size}", "xc:none", "-fill", "rgba(255,170,140,0.35)", "-draw", " ".join(lit),
             "-morphology", "Erode", f"Disk:{4*s}", "-channel", "A", "-blur", f"0x{3*s}", "+channel", ")",
             "-composite"]
    args += ["-resize", "128x128"]
    convert(args, out)


# --- luggage tag --------------------------------------------------------------

def tag_outline(cx, cy, w, hgt, angle):
    """Tag body: a rectangle with the eyelet end cut at both corners, rotated by angle."""
    cut = hgt * 0.36
    pts = [(-w / 2 + cut, -hgt / 2), (w / 2, -hgt / 2), (w / 2, hgt / 2), (-w / 2 + cut, hgt / 2),
           (-w / 2, hgt / 2 - cut), (-w / 2, -hgt / 2 + cut)]
    return [rotate(p, cx, cy, angle) for p in pts]


def rotate(p, cx, cy, angle):
    a = math.radians(angle)
    x, y = p
    return (cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a))


def tag_draw_args(cx, cy, w, hgt, angle, edge):
    """convert arguments drawing a luggage tag centred at (cx, cy), in final pixels times SCALE."""
    body = tag_outline(cx, cy, w, hgt, angle)
    eyelet = rotate((-w / 2 + hgt * 0.36, 0), cx, cy, angle)
    er = hgt * 0.13
    lines = []
    for i, frac in enumerate((-0.18, 0.05, 0.28)):
        x1 = -w / 2 + hgt * 0.72
        x2 = w / 2 - hgt * 0.22 - (w * 0.18 if i == 2 else 0)
        a, b = rotate((x1, hgt * frac), cx, cy, angle), rotate((x2, hgt * frac), cx, cy, angle)
        lines.append(f"line {a[0]:.1f},{a[1]:.1f} {b[0]:.1f},{b[1]:.1f}")
    # the string: a loop from the eyelet out past the tag's end and back
    sx, sy = eyelet
    p1 = rotate((-w / 2 - hgt * 0.10, -hgt * 0.75), cx, cy, angle)
    far = rotate((-w / 2 - hgt * 0.55, -hgt * 0.05), cx, cy, angle)
    p2 = rotate((-w / 2 - hgt * 0.25, hgt * 0.70), cx, cy, angle)
    string = (f"path 'M {sx:.1f},{sy:.1f} Q {p1[0]:.1f},{p1[1]:.1f} {far[0]:.1f},{far[1]:.1f} "
              f"Q {p2[0]:.1f},{p2[1]:.1f} {sx:.1f},{sy:.1f}'")
    shadow = [(x + edge * 0.9, y + edge * 1.4) for x, y in body]
    return [
        "-fill", "rgba(0,0,0,0.22)", "-stroke", "none", "-draw", poly(shadow),
        "-fill", TAG_COLOUR, "-stroke", TAG_EDGE, "-strokewidth", f"{edge}", "-draw", poly(body),
        "-stroke", "rgba(255,255,255,0.85)", "-strokewidth", f"{edge * 1.1}", "-draw", " ".join(lines),
        "-fill", "#fff6e6", "-stroke", TAG_EDGE, "-strokewidth", f"{edge * 0.9}",
        "-draw", f"circle {sx:.1f},{sy:.1f} {sx + er:.1f},{sy:.1f}",
        "-fill", "none", "-stroke", "#5d4037", "-strokewidth", f"{edge * 1.1}", "-draw", string,
        "-stroke", "none",
    ]


def render_tag(out):
    s = SCALE
    size = 64 * s
    args = ["-size", f"{size}x{size}", "xc:none"]
    args += tag_draw_args(38 * s, 30 * s, 44 * s, 25 * s, -35, 1.6 * s)
    args += ["-resize", "64x64"]
    convert(args, out)


# --- logo -------------------------------------------------------------------------

def render_logo(out):
    s = SCALE
    w, h = 200 * s, 100 * s
    args = ["-size", f"{w}x{h}", "xc:none"]
    args += tag_draw_args(38 * s, 50 * s, 46 * s, 26 * s, -35, 1.6 * s)
    args += [
        "-font", "DejaVu-Sans-Bold", "-pointsize", f"{25 * s}", "-fill", INK,
        "-draw", f"text {72 * s},{56 * s} 'Tagmill'",
        "-fill", TAG_COLOUR, "-draw", f"rectangle {74 * s},{63 * s} {186 * s},{65 * s}",
        "-font", "DejaVu-Sans", "-pointsize", f"{9.5 * s}", "-fill", "#607d8b",
        "-draw", f"text {74 * s},{79 * s} 'UHF RFID EPC writer'",
    ]
    args += ["-resize", "200x100"]
    convert(args, out)


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    render_logo(os.path.join(outdir, "LOGO.png"))
    render_tag(os.path.join(outdir, "tag.png"))
    for d in range(10):
        render_digit(d, os.path.join(outdir, f"{d}.png"))


if __name__ == "__main__":
    main()
