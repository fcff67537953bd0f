#!/usr/bin/python3
"""Draws the five faceplate images (resources/<product>.png).

Needs Debian's python3-pil and python3-numpy and the DejaVu fonts of
fonts-dejavu-core. Run it with /usr/bin/python3 from anywhere:

    /usr/bin/python3 resources/draw_faceplates.py [product ...]

The output is deterministic: there is no unseeded randomness, and every
position comes from the editor's layout fractions and each product's knob
constants below, so the painted preset bar, knob wells and meter tubes lie
under the editor's buttons, knobs and meter bars.
"""

import math
import os
import random
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

W, H = 1448, 1086          # faceplate size in pixels
S = 2                      # supersampling factor for smooth edges

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
OUT_DIR = os.path.dirname(os.path.abspath(__file__))

# Control names and accent colours mirror core/ProductInfo.cpp; the knob diameters and centres
# mirror the editor's per-product knob constants. Keep them in step.
# name, control names, accent colours (knob 0 / output meter, knob 1 / input meter, knob 2),
# knob diameter, knob centres x, knob centre y.
PRODUCTS = {
    "morvath":  (("exposure", "decay", "drift"),
                 (0x8be9ff, 0xb18cff, 0x86a8ff), 164, (342.6, 721.8, 1099.8), 796),
    "quillon":  (("age", "fragments", "mix"),
                 (0xffb45e, 0x8de1df, 0xffead2), 164, (342.6, 721.8, 1099.8), 797),
    "ostrel":   (("size", "shape", "mix"),
                 (0x5ecbff, 0x71f0c7, 0xf1f7ff), 170, (341.4, 719.4, 1102.2), 812),
    "tessiel":  (("mass", "orbit", "mix"),
                 (0x78ffd0, 0x74b9ff, 0xffd36f), 154, (336.6, 723.0, 1107.0), 827),
    "brimvale": (("absence", "contour", "mix"),
                 (0xc79cff, 0x7ee7ff, 0xd9f0b0), 164, (342.6, 720.6, 1102.2), 798),
}

# The preset bar: the editor's button rectangles, fractions of the window truncated to
# whole pixels as the editor's layout does.
BAR_Y, BAR_H = int(0.098 * H), int(0.052 * H)
BUTTONS = {
    "prev":   (int(0.276 * W), int(0.067 * W)),
    "preset": (int(0.344 * W), int(0.254 * W)),
    "next":   (int(0.599 * W), int(0.055 * W)),
    "dice":   (int(0.657 * W), int(0.047 * W)),
}

# The editor's version box, which covers the printed version number.
VERSION_BOX = (0.873 * W, 0.125 * H, 0.075 * W, 0.024 * H)

# Meter bars: left edges of the two bars of each meter, bar width, top and height.
METER_BARS = {"in": (0.0573 * W, 0.0808 * W), "out": (0.9075 * W, 0.9303 * W)}
METER_W = 0.012 * W
METER_T = 0.278 * H
METER_H = 0.27 * H
# The bar's fill runs between these, inset from the tube.
SCALE_T = METER_T + 0.0035 * H
SCALE_H = METER_H - 0.007 * H

# The central display window, between the meters and above the knobs.
DISPLAY = (196.0, 226.0, 1252.0, 632.0)


def rgb(c):
    return np.array([(c >> 16) & 255, (c >> 8) & 255, c & 255], dtype=np.float32)


def mix(a, b, t):
    return a * (1.0 - t) + b * t


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), int(round(size * S)))


class Canvas:
    """A supersampled float RGB canvas; coordinates are in faceplate pixels."""

    def __init__(self):
        self.a = np.zeros((H * S, W * S, 3), dtype=np.float32)
        ys = (np.arange(H * S, dtype=np.float32) + 0.5) / S
        xs = (np.arange(W * S, dtype=np.float32) + 0.5) / S
        self.ys, self.xs = ys, xs

    # --- masks -------------------------------------------------------------------
    @staticmethod
    def new_mask():
        return Image.new("L", (W * S, H * S), 0)

    @staticmethod
    def sc(*v):
        return [x * S for x in v]

    def shape(self, kind, box, fill=255, width=0, radius=0, blur=0.0):
        m = self.new_mask()
        d = ImageDraw.Draw(m)
        b = self.sc(*box)
        if kind == "rect":
            d.rectangle(b, fill=fill)
        elif kind == "rrect":
            d.rounded_rectangle(b, radius=radius * S, fill=fill)
        elif kind == "rrect_line":
            d.rounded_rectangle(b, radius=radius * S, outline=fill, width=max(1, int(round(width * S))))
        elif kind == "ellipse":
            d.ellipse(b, fill=fill)
        elif kind == "ring":
            d.ellipse(b, outline=fill, width=max(1, int(round(width * S))))
        if blur > 0:
            m = m.filter(ImageFilter.GaussianBlur(blur * S))
        return m

    def lines(self, segs, width, blur=0.0, fill=255):
        m = self.new_mask()
        d = ImageDraw.Draw(m)
        for seg in segs:
            d.line([(x * S, y * S) for x, y in seg], fill=fill, width=max(1, int(round(width * S))),
                   joint="curve")
        if blur > 0:
            m = m.filter(ImageFilter.GaussianBlur(blur * S))
        return m

    def polygon(self, pts, blur=0.0):
        m = self.new_mask()
        ImageDraw.Draw(m).polygon([(x * S, y * S) for x, y in pts], fill=255)
        if blur > 0:
            m = m.filter(ImageFilter.GaussianBlur(blur * S))
        return m

    def text(self, xy, s, fnt, anchor="ls", tracking=0.0):
        """Text mask; tracking adds that many pixels between letters."""
        m = self.new_mask()
        d = ImageDraw.Draw(m)
        x, y = xy
        if tracking == 0.0:
            d.text((x * S, y * S), s, font=fnt, fill=255, anchor=anchor)
            return m
        widths = [fnt.getlength(ch) / S for ch in s]
        total = sum(widths) + tracking * (len(s) - 1)
        if anchor[0] == "m":
            x -= total / 2
        elif anchor[0] == "r":
            x -= total
        va = "l" + anchor[1]
        for ch, wch in zip(s, widths):
            d.text((x * S, y * S), ch, font=fnt, fill=255, anchor=va)
            x += wch + tracking
        return m

    # --- painting ----------------------------------------------------------------
    def paint(self, mask, colour, alpha=1.0, clip=None):
        """Blends colour (an RGB vector, or a function of x, y grids giving RGB) through mask."""
        bbox = mask.getbbox()
        if bbox is None:
            return
        x0, y0, x1, y1 = bbox
        m = np.asarray(mask.crop(bbox), dtype=np.float32) * (alpha / 255.0)
        if clip is not None:
            m = m * np.asarray(clip.crop(bbox), dtype=np.float32) / 255.0
        region = self.a[y0:y1, x0:x1]
        if callable(colour):
            X, Y = np.meshgrid(self.xs[x0:x1], self.ys[y0:y1])
            col = colour(X, Y)
        else:
            col = np.asarray(colour, dtype=np.float32)
        region += (col - region) * m[..., None]

    def fill_all(self, colour_fn):
        X, Y = np.meshgrid(self.xs, self.ys)
        self.a[:] = colour_fn(X, Y)

    def image(self):
        a = self.a.reshape(H, S, W, S, 3).mean(axis=(1, 3))
        return Image.fromarray(np.clip(np.rint(a), 0, 255).astype(np.uint8), "RGB")


def vgrad(y0, c0, y1, c1):
    c0, c1 = np.asarray(c0, np.float32), np.asarray(c1, np.float32)

    def f(X, Y):
        t = np.clip((Y - y0) / (y1 - y0), 0.0, 1.0)[..., None]
        return c0 + (c1 - c0) * t
    return f


def radial(cx, cy, r, c0, c1):
    c0, c1 = np.asarray(c0, np.float32), np.asarray(c1, np.float32)

    def f(X, Y):
        t = np.clip(np.hypot(X - cx, Y - cy) / r, 0.0, 1.0)[..., None]
        return c0 + (c1 - c0) * t
    return f


WHITE = np.array([255, 255, 255], np.float32)
BLACK = np.array([0, 0, 0], np.float32)


# ---------------------------------------------------------------------------------------
# Panel, header and footer
# ---------------------------------------------------------------------------------------

def draw_panel(cv, acc):
    base_top = mix(np.array([22, 25, 31], np.float32), acc[1], 0.035)
    base_bot = mix(np.array([8, 9, 12], np.float32), acc[0], 0.02)

    def bg(X, Y):
        t = (Y / H)[..., None]
        c = base_top + (base_bot - base_top) * t
        # A soft accent glow behind the display and a gentle vignette.
        g = np.exp(-(((X - 724) / 620) ** 2 + ((Y - 430) / 330) ** 2))[..., None]
        c = c + (mix(acc[0], acc[1], 0.5) - c) * (g * 0.045)
        v = (((X - 724) / 820) ** 2 + ((Y - 543) / 640) ** 2)[..., None]
        return c * (1.0 - 0.35 * np.clip(v, 0.0, 1.0))
    cv.fill_all(bg)

    # Inset panel edge: a faint light line with a dark line just inside.
    cv.paint(cv.shape("rrect_line", (14, 14, W - 15, H - 15), width=1.2, radius=18), WHITE, 0.07)
    cv.paint(cv.shape("rrect_line", (16, 16, W - 17, H - 17), width=1.2, radius=16), BLACK, 0.5)

    # Header and knob-deck separators.
    cv.paint(cv.shape("rect", (60, 200, W - 60, 201)), BLACK, 0.55)
    cv.paint(cv.shape("rect", (60, 201, W - 60, 202)), WHITE, 0.045)
    cv.paint(cv.shape("rect", (60, 660, W - 60, 661)), BLACK, 0.55)
    cv.paint(cv.shape("rect", (60, 661, W - 60, 662)), WHITE, 0.045)
    cv.paint(cv.shape("rect", (60, 1000, W - 60, 1001)), BLACK, 0.5)
    cv.paint(cv.shape("rect", (60, 1001, W - 60, 1002)), WHITE, 0.04)

    for x, y in ((42, 42), (W - 42, 42), (42, H - 42), (W - 42, H - 42)):
        draw_screw(cv, x, y)


def draw_screw(cv, x, y, r=9.0):
    cv.paint(cv.shape("ellipse", (x - r - 2, y - r - 1, x + r + 2, y + r + 3), blur=2.0), BLACK, 0.7)
    cv.paint(cv.shape("ellipse", (x - r, y - r, x + r, y + r)),
             radial(x - 3, y - 4, r * 1.6, (70, 74, 82), (14, 16, 20)))
    cv.paint(cv.shape("ring", (x - r, y - r, x + r, y + r), width=1.0), WHITE, 0.08)
    a = math.radians(35 if x < W / 2 else -35)
    dx, dy = math.cos(a) * r * 0.7, math.sin(a) * r * 0.7
    cv.paint(cv.lines([((x - dx, y - dy), (x + dx, y + dy))], 2.2), (6, 7, 9), 0.9)


def draw_header(cv, name, acc):
    # Product name, left, on the preset bar's centre line.
    cy = BAR_Y + BAR_H / 2
    f = font("DejaVuSans-ExtraLight.ttf", 46)
    # Letter spacing shrinks for long names so the name stays clear of the preset bar.
    word = name.upper()
    plain = sum(f.getlength(ch) for ch in word) / S
    tracking = min(9.0, (270.0 - plain) / (len(word) - 1))
    glow = cv.text((84, cy), word, f, anchor="lm", tracking=tracking).filter(
        ImageFilter.GaussianBlur(6 * S))
    cv.paint(glow, acc[0], 0.35)
    cv.paint(cv.text((84, cy), word, f, anchor="lm", tracking=tracking), (232, 236, 242), 0.94)
    # A fine accent rule under the name.
    cv.paint(cv.shape("rect", (86, cy + 34, 150, cy + 35.4)), acc[0], 0.75)
    cv.paint(cv.shape("rect", (150, cy + 34, 330, cy + 35.4)), WHITE, 0.12)

    # Family name at the right and, under it, a plain plate for the version label: the editor
    # draws its own box and label there, so the artwork prints no text of its own in it.
    bx, by, bw, bh = VERSION_BOX
    mx = bx + bw / 2
    fam = font("DejaVuSerif-Italic.ttf", 30)
    cv.paint(cv.text((mx, by - 10), "Vesperine", fam, anchor="ms"), (222, 226, 234), 0.9)
    cv.paint(cv.shape("rrect", (bx, by, bx + bw, by + bh), radius=3), (4, 5, 6), 0.55)
    cv.paint(cv.shape("rrect_line", (bx - 0.5, by - 0.5, bx + bw + 0.5, by + bh + 0.5),
                      width=1.0, radius=3), WHITE, 0.06)


def draw_footer(cv, acc):
    f = font("DejaVuSans.ttf", 15)
    cv.paint(cv.text((W / 2, 1044), "QUORVANE AUDIO", f, anchor="mm", tracking=6), (200, 204, 212), 0.55)
    cv.paint(cv.shape("rect", (W / 2 - 190, 1043.5, W / 2 - 140, 1044.5)), WHITE, 0.12)
    cv.paint(cv.shape("rect", (W / 2 + 140, 1043.5, W / 2 + 190, 1044.5)), WHITE, 0.12)


# ---------------------------------------------------------------------------------------
# Preset bar
# ---------------------------------------------------------------------------------------

def recess(cv, box, radius, depth=1.0):
    """A rounded recess: dark floor, shadowed top inner edge, light lower lip."""
    x0, y0, x1, y1 = box
    cv.paint(cv.shape("rrect", (x0 - 1, y0 + 1, x1 + 1, y1 + 2), radius=radius + 1), WHITE, 0.05 * depth)
    cv.paint(cv.shape("rrect", box, radius=radius), vgrad(y0, (2, 3, 4), y1, (10, 12, 15)))
    inner = cv.shape("rrect", box, radius=radius)
    shadow = cv.shape("rrect", (x0 - 6, y0 - 8, x1 + 6, y0 + 3), radius=radius, blur=3.0)
    cv.paint(shadow, BLACK, 0.8 * depth, clip=inner)


def draw_preset_bar(cv, acc):
    y0, y1 = BAR_Y, BAR_Y + BAR_H
    px, pw = BUTTONS["prev"]
    dx, dw = BUTTONS["dice"]
    # One long housing behind the four parts.
    cv.paint(cv.shape("rrect", (px - 10, y0 - 9, dx + dw + 10, y1 + 11), radius=14, blur=4.0), BLACK, 0.6)
    cv.paint(cv.shape("rrect", (px - 8, y0 - 8, dx + dw + 8, y1 + 8), radius=12),
             vgrad(y0 - 8, (30, 34, 41), y1 + 8, (13, 15, 19)))
    cv.paint(cv.shape("rrect_line", (px - 8, y0 - 8, dx + dw + 8, y1 + 8), width=1.0, radius=12),
             WHITE, 0.09)

    for key, (x, w) in BUTTONS.items():
        recess(cv, (x + 1, y0 + 1, x + w - 1, y1 - 1), 7)

    cy = (y0 + y1) / 2
    ink = (214, 220, 228)
    # Arrows: slim chevron-like triangles with a faint accent glow.
    for key, sign in (("prev", -1), ("next", 1)):
        x, w = BUTTONS[key]
        cx = x + w / 2
        tri = [(cx + sign * 9, cy), (cx - sign * 7, cy - 10), (cx - sign * 7, cy + 10)]
        cv.paint(cv.polygon(tri, blur=5.0), acc[1], 0.35)
        cv.paint(cv.polygon(tri), ink, 0.82)

    # Preset window: a faint accent line along its lower edge and two tiny guide marks.
    x, w = BUTTONS["preset"]
    cv.paint(cv.shape("rect", (x + 16, y1 - 6, x + w - 16, y1 - 5)), acc[0], 0.22)
    cv.paint(cv.text((x + w / 2, cy), "PRESET", font("DejaVuSans.ttf", 12), anchor="mm",
                     tracking=4), WHITE, 0.22)

    # Dice: a rounded die face showing five.
    cx, s = dx + dw / 2, 15.0
    cv.paint(cv.shape("rrect", (cx - s, cy - s, cx + s, cy + s), radius=5, blur=4.0), acc[2], 0.18)
    cv.paint(cv.shape("rrect_line", (cx - s, cy - s, cx + s, cy + s), width=1.6, radius=5), ink, 0.8)
    for ox, oy in ((-7, -7), (7, -7), (0, 0), (-7, 7), (7, 7)):
        cv.paint(cv.shape("ellipse", (cx + ox - 2.3, cy + oy - 2.3, cx + ox + 2.3, cy + oy + 2.3)), ink, 0.85)


# ---------------------------------------------------------------------------------------
# Meters
# ---------------------------------------------------------------------------------------

def draw_meters(cv, acc):
    small = font("DejaVuSans.ttf", 11)
    lab = font("DejaVuSans.ttf", 13)
    for side, (xa, xb) in METER_BARS.items():
        colour = acc[1] if side == "in" else acc[0]
        x0, x1 = xa - 13, xb + METER_W + 13
        t0, t1 = METER_T - 14, METER_T + METER_H + 14
        # The well holding both tubes.
        cv.paint(cv.shape("rrect", (x0 - 2, t0 - 1, x1 + 2, t1 + 4), radius=12, blur=4.0), BLACK, 0.7)
        cv.paint(cv.shape("rrect", (x0, t0, x1, t1), radius=10), vgrad(t0, (23, 26, 32), t1, (11, 13, 16)))
        cv.paint(cv.shape("rrect_line", (x0, t0, x1, t1), width=1.0, radius=10), WHITE, 0.08)
        for x in (xa, xb):
            tube = (x - 1.5, METER_T - 1.5, x + METER_W + 1.5, METER_T + METER_H + 1.5)
            cv.paint(cv.shape("rrect", tube, radius=4), (1, 2, 3))
            cv.paint(cv.shape("rrect", (x, METER_T, x + METER_W, METER_T + METER_H), radius=3),
                     vgrad(METER_T, (7, 8, 11), METER_T + METER_H, (4, 5, 7)))
            # Glass highlight down the left side of the tube.
            cv.paint(cv.shape("rrect", (x + 2, METER_T + 3, x + 4.5, METER_T + METER_H - 3), radius=1), WHITE, 0.05)
            cv.paint(cv.shape("rrect_line", tube, width=1.0, radius=4), WHITE, 0.07)
            cv.paint(cv.text((x + METER_W / 2, t1 + 17), "L" if x == xa else "R", small, anchor="mm"),
                     WHITE, 0.4)

        # Scale: a tick every tenth between the tubes, dB figures on the display side.
        mid = (xa + METER_W + xb) / 2
        figures_x = x1 + 8 if side == "in" else x0 - 8
        anchor = "lm" if side == "in" else "rm"
        for j in range(11):
            y = SCALE_T + SCALE_H * j / 10
            major = j % 2 == 0
            hw = 4.0 if major else 2.5
            cv.paint(cv.shape("rect", (mid - hw, y - 0.5, mid + hw, y + 0.5)), WHITE, 0.38 if major else 0.22)
            edge = (x1 - 1, y - 0.5, x1 + 4, y + 0.5) if side == "in" else (x0 - 4, y - 0.5, x0 + 1, y + 0.5)
            cv.paint(cv.shape("rect", edge), WHITE, 0.25)
            cv.paint(cv.text((figures_x, y), "0" if j == 0 else "-%d" % (6 * j), small, anchor=anchor),
                     WHITE, 0.5 if major else 0.3)
        mx = (x0 + x1) / 2
        cv.paint(cv.shape("rect", (mx - 8, t0 - 14, mx + 8, t0 - 12.8)), colour, 0.75)
        cv.paint(cv.text(((x0 + x1) / 2, t0 - 26), "IN" if side == "in" else "OUT", lab, anchor="mm",
                         tracking=3), WHITE, 0.6)
        cv.paint(cv.text(((x0 + x1) / 2, t1 + 38), "dB", small, anchor="mm"), WHITE, 0.3)


# ---------------------------------------------------------------------------------------
# Knob wells
# ---------------------------------------------------------------------------------------

def draw_knob_wells(cv, labels, acc, diam, xs, ky):
    f = font("DejaVuSans.ttf", 17)
    for i, (cx, label) in enumerate(zip(xs, labels)):
        colour = acc[i]
        r = diam / 2
        rw = r + 5
        # Soft shadow, then the recessed well with a light lower lip.
        cv.paint(cv.shape("ellipse", (cx - rw - 8, ky - rw - 4, cx + rw + 8, ky + rw + 12), blur=8.0), BLACK, 0.55)
        cv.paint(cv.shape("ellipse", (cx - rw - 1, ky - rw, cx + rw + 1, ky + rw + 2)), WHITE, 0.06)
        cv.paint(cv.shape("ellipse", (cx - rw, ky - rw, cx + rw, ky + rw)),
                 radial(cx, ky, rw, (3, 4, 5), (9, 10, 13)))
        inner = cv.shape("ellipse", (cx - rw, ky - rw, cx + rw, ky + rw))
        sh = cv.shape("ring", (cx - rw - 6, ky - rw - 9, cx + rw + 6, ky + rw + 3), width=12, blur=4.0)
        cv.paint(sh, BLACK, 0.85, clip=inner)
        # A faint accent halo just outside the knob body.
        cv.paint(cv.shape("ring", (cx - r - 3, ky - r - 3, cx + r + 3, ky + r + 3), width=3, blur=3.0), colour, 0.12)

        # Scale: 270 degrees clockwise from lower left, major ticks every tenth.
        start, sweep = 1.25 * math.pi, 1.5 * math.pi
        ticks_major, ticks_minor = [], []
        for k in range(41):
            th = start + sweep * k / 40
            sn, cs = math.sin(th), -math.cos(th)
            major = k % 4 == 0
            r0 = rw + 10
            r1 = rw + (20 if major else 15)
            seg = ((cx + r0 * sn, ky + r0 * cs), (cx + r1 * sn, ky + r1 * cs))
            (ticks_major if major else ticks_minor).append(seg)
        cv.paint(cv.lines(ticks_minor, 1.0), WHITE, 0.16)
        cv.paint(cv.lines(ticks_major, 1.6), WHITE, 0.42)
        # Accent arc along the scale.
        ra = rw + 6
        arc = [(cx + ra * math.sin(start + sweep * k / 120), ky - ra * math.cos(start + sweep * k / 120))
               for k in range(121)]
        cv.paint(cv.lines([arc], 1.4), colour, 0.3)
        cv.paint(cv.lines([arc], 5.0, blur=3.0), colour, 0.1)
        for th in (start, start + sweep):
            rx, ry = cx + (rw + 26) * math.sin(th), ky - (rw + 26) * math.cos(th)
            cv.paint(cv.shape("ellipse", (rx - 2, ry - 2, rx + 2, ry + 2)), colour, 0.6)

        # Label below the well.
        ly = ky + rw + 50
        cv.paint(cv.text((cx, ly), label.upper(), f, anchor="mm", tracking=5).filter(
            ImageFilter.GaussianBlur(4 * S)), colour, 0.25)
        cv.paint(cv.text((cx, ly), label.upper(), f, anchor="mm", tracking=5), (226, 230, 236), 0.86)
        cv.paint(cv.shape("rect", (cx - 12, ly + 17, cx + 12, ly + 18.4)), colour, 0.7)


# ---------------------------------------------------------------------------------------
# Central display and the per-product motif
# ---------------------------------------------------------------------------------------

def draw_display(cv, name, acc):
    x0, y0, x1, y1 = DISPLAY
    cv.paint(cv.shape("rrect", (x0 - 2, y0 - 1, x1 + 2, y1 + 4), radius=18, blur=5.0), BLACK, 0.6)
    cv.paint(cv.shape("rrect", (x0 - 1, y0, x1 + 1, y1 + 2), radius=17), WHITE, 0.05)
    window = cv.shape("rrect", (x0, y0, x1, y1), radius=16)
    cv.paint(window, vgrad(y0, (3, 4, 6), y1, (7, 8, 11)))
    # Faint graticule.
    grid = []
    for k in range(1, 12):
        x = x0 + (x1 - x0) * k / 12
        grid.append(((x, y0 + 10), (x, y1 - 10)))
    for k in range(1, 5):
        y = y0 + (y1 - y0) * k / 5
        grid.append(((x0 + 10, y), (x1 - 10, y)))
    cv.paint(cv.lines(grid, 1.0), WHITE, 0.025, clip=window)

    MOTIFS[name](cv, acc, window)

    # Inner shadow at the top edge and a glass sheen.
    sh = cv.shape("rrect", (x0 - 10, y0 - 14, x1 + 10, y0 + 4), radius=16, blur=6.0)
    cv.paint(sh, BLACK, 0.85, clip=window)
    sheen = cv.polygon([(x0, y0), (x0 + 420, y0), (x0 + 250, y1), (x0, y1)], blur=30.0)
    cv.paint(sheen, WHITE, 0.018, clip=window)
    cv.paint(cv.shape("rrect_line", (x0, y0, x1, y1), width=1.0, radius=16), BLACK, 0.8)


def glow_lines(cv, segs, colour, width, alpha, clip, glow=0.35):
    cv.paint(cv.lines(segs, width * 5, blur=width * 4), colour, alpha * glow, clip=clip)
    cv.paint(cv.lines(segs, width), colour, alpha, clip=clip)


def motif_morvath(cv, acc, clip):
    # A held spectrum with its fading afterimages drifting upwards.
    x0, y0, x1, y1 = DISPLAY
    base = y1 - 48
    n = 88
    # Each afterimage drifts up and to the right; the highest and rightmost still keeps clear
    # of the window's edges.
    amp, lift, shift = 165, 26, 14

    def env(u):
        return (0.55 * math.exp(-((u - 0.22) / 0.12) ** 2) + 0.8 * math.exp(-((u - 0.48) / 0.09) ** 2)
                + 0.45 * math.exp(-((u - 0.74) / 0.14) ** 2) + 0.12 + 0.06 * math.sin(u * 37.0))

    pts = [(x0 + 60 + (x1 - x0 - 120 - 4 * shift) * k / (n - 1), env(k / (n - 1))) for k in range(n)]
    for ghost in range(4, 0, -1):
        seg = [(x + ghost * shift, base - amp * e * (1 + 0.08 * ghost) - ghost * lift) for x, e in pts]
        colour = mix(acc[0], acc[1], ghost / 4)
        glow_lines(cv, [seg], colour, 1.3, 0.34 - 0.06 * ghost, clip)
    bars = cv.new_mask()
    d = ImageDraw.Draw(bars)
    for x, e in pts:
        d.rectangle(cv.sc(x - 3.2, base - amp * e, x + 3.2, base), fill=255)
    grad = vgrad(base - amp - 20, acc[1] * 1.0, base, acc[0] * 0.55)
    cv.paint(bars.filter(ImageFilter.GaussianBlur(8 * S)), acc[0], 0.18, clip=clip)
    cv.paint(bars, grad, 0.4, clip=clip)
    cv.paint(cv.shape("rect", (x0 + 40, base, x1 - 40, base + 1)), acc[0], 0.35, clip=clip)


def motif_quillon(cv, acc, clip):
    # Remembered fragments: a waveform broken into displaced, partly reversed pieces.
    x0, y0, x1, y1 = DISPLAY
    rng = random.Random(1701)
    rows = 5
    for row in range(rows):
        cy = y0 + 70 + row * 68
        x = x0 + 40 + rng.uniform(0, 60)
        while x < x1 - 80:
            # The last fragment of a row ends short of the window's right edge.
            length = min(rng.uniform(50, 170), x1 - 56 - x)
            amp = rng.uniform(8, 24) * (1.0 - 0.12 * abs(row - 2))
            freq = rng.uniform(0.05, 0.14)
            ph = rng.uniform(0, 6.28)
            dy = rng.uniform(-6, 6)
            seg = []
            for k in range(int(length / 2) + 1):
                px = x + k * 2
                env = math.sin(math.pi * k * 2 / length)
                seg.append((px, cy + dy + amp * env * math.sin(freq * px + ph)
                            * (0.6 + 0.4 * math.sin(0.013 * px + row))))
            colour = acc[0] if rng.random() < 0.6 else acc[1]
            if rng.random() < 0.22:
                colour = acc[2]
            alpha = rng.uniform(0.18, 0.55) * (1.0 - 0.15 * abs(row - 2))
            glow_lines(cv, [seg], colour, 1.3, alpha, clip)
            # Worn copy: a faint duplicate slightly displaced.
            if rng.random() < 0.4:
                ghost = [(px + 7, py - 9) for px, py in seg]
                cv.paint(cv.lines([ghost], 1.0), colour, alpha * 0.3, clip=clip)
            x += length + rng.uniform(14, 70)
    # The live line the fragments return beside.
    mid = y0 + 70 + 2 * 68
    cv.paint(cv.shape("rect", (x0 + 30, mid + 0.0, x1 - 30, mid + 1.0)), WHITE, 0.05, clip=clip)


def motif_ostrel(cv, acc, clip):
    # An impossible room: a perspective hall drawn twice, the second copy tilted and displaced.
    x0, y0, x1, y1 = DISPLAY

    def room(cx, cy, bw, bh, tilt, colour, alpha):
        def rot(p):
            x, y = p[0] - cx, p[1] - cy
            c, s = math.cos(tilt), math.sin(tilt)
            return (cx + x * c - y * s, cy + x * s + y * c)
        back = [(cx - bw, cy - bh), (cx + bw, cy - bh), (cx + bw, cy + bh), (cx - bw, cy + bh)]
        # The front frame, and so every line, stays inside the display window.
        fx, fy = 4.6, 3.2
        front = [(cx - bw * fx, cy - bh * fy), (cx + bw * fx, cy - bh * fy),
                 (cx + bw * fx, cy + bh * fy), (cx - bw * fx, cy + bh * fy)]
        segs = [[rot(p) for p in back + back[:1]]]
        for b, f in zip(back, front):
            segs.append([rot(b), rot(f)])
        # Depth frames between the back wall and the front.
        for t in (0.18, 0.4, 0.68):
            k = 1 + (fy - 1) * t * (1 + t) / 1.7
            fr = [(cx + (p[0] - cx) * k, cy + (p[1] - cy) * k) for p in back]
            segs.append([rot(p) for p in fr + fr[:1]])
        # Floor lines.
        for u in (-0.6, -0.2, 0.2, 0.6):
            segs.append([rot((cx + bw * u, cy + bh)), rot((cx + bw * fx * u, cy + bh * fy))])
        glow_lines(cv, segs, colour, 1.2, alpha, clip)

    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2 + 6
    room(cx + 38, cy - 10, 72, 44, math.radians(-7), acc[1], 0.16)
    room(cx, cy, 80, 48, 0.0, acc[0], 0.42)
    cv.paint(cv.shape("ellipse", (cx - 120, cy - 70, cx + 120, cy + 70), blur=40.0), acc[2], 0.06, clip=clip)


def motif_tessiel(cv, acc, clip):
    # Orbits: tilted ellipses round a faint centre with a few satellites.
    x0, y0, x1, y1 = DISPLAY
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    cv.paint(cv.shape("ellipse", (cx - 60, cy - 60, cx + 60, cy + 60), blur=30.0), acc[1], 0.25, clip=clip)
    cv.paint(cv.shape("ellipse", (cx - 11, cy - 11, cx + 11, cy + 11)),
             radial(cx - 3, cy - 4, 14, acc[1] * 0.9 + 25, acc[1] * 0.25), 0.9, clip=clip)
    orbits = [(140, 44, -8), (240, 78, 5), (350, 112, -3), (470, 150, 9)]
    sats = [(0.6, acc[0]), (2.4, acc[1]), (4.1, acc[2]), (5.3, acc[0])]
    for (a, b, tilt), (ph, scol) in zip(orbits, sats):
        t = math.radians(tilt)
        c, s = math.cos(t), math.sin(t)
        pts = []
        for k in range(241):
            u = 2 * math.pi * k / 240
            x, y = a * math.cos(u), b * math.sin(u)
            pts.append((cx + x * c - y * s, cy + x * s + y * c))
        colour = mix(acc[0], acc[1], 0.5 + 0.5 * math.sin(tilt))
        glow_lines(cv, [pts], colour, 1.1, 0.28, clip)
        x, y = a * math.cos(ph), b * math.sin(ph)
        sx, sy = cx + x * c - y * s, cy + x * s + y * c
        cv.paint(cv.shape("ellipse", (sx - 16, sy - 16, sx + 16, sy + 16), blur=8.0), scol, 0.35, clip=clip)
        cv.paint(cv.shape("ellipse", (sx - 4, sy - 4, sx + 4, sy + 4)), scol, 0.85, clip=clip)
        # Trail behind the satellite.
        trail = []
        for k in range(40):
            u = ph - 0.02 * k
            x, y = a * math.cos(u), b * math.sin(u)
            trail.append((cx + x * c - y * s, cy + x * s + y * c))
        cv.paint(cv.lines([trail], 2.2, blur=1.5), scol, 0.35, clip=clip)


def motif_brimvale(cv, acc, clip):
    # A hollow centre: contour rings around an empty middle, shadow detail at the edges.
    x0, y0, x1, y1 = DISPLAY
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    # The outermost contour, at its widest wobble, keeps clear of the window's edges.
    for k in range(12):
        a = 120 + k * 28.5
        b = 62 + k * 8.5
        wob = 0.04 + 0.006 * k
        pts = []
        for j in range(361):
            u = 2 * math.pi * j / 360
            rr = 1 + wob * math.sin(3 * u + k * 0.7) + 0.5 * wob * math.sin(7 * u - k)
            pts.append((cx + a * rr * math.cos(u), cy + b * rr * math.sin(u)))
        colour = mix(acc[1], acc[0], k / 11)
        alpha = 0.08 + 0.3 * math.sin(math.pi * (k + 1) / 13)
        glow_lines(cv, [pts], colour, 1.0, alpha, clip, glow=0.25)
    # The vacancy itself stays dark.
    cv.paint(cv.shape("ellipse", (cx - 120, cy - 66, cx + 120, cy + 66), blur=18.0), (2, 3, 4), 0.95, clip=clip)
    cv.paint(cv.shape("ring", (cx - 104, cy - 56, cx + 104, cy + 56), width=1.0), acc[2], 0.2, clip=clip)


MOTIFS = {
    "morvath": motif_morvath,
    "quillon": motif_quillon,
    "ostrel": motif_ostrel,
    "tessiel": motif_tessiel,
    "brimvale": motif_brimvale,
}


def draw(name):
    labels, colours, diam, xs, ky = PRODUCTS[name]
    acc = [rgb(c) for c in colours]
    cv = Canvas()
    draw_panel(cv, acc)
    draw_header(cv, name, acc)
    draw_preset_bar(cv, acc)
    draw_display(cv, name, acc)
    draw_meters(cv, acc)
    draw_knob_wells(cv, labels, acc, diam, xs, ky)
    draw_footer(cv, acc)
    return cv.image()


def main(argv):
    names = argv[1:] or list(PRODUCTS)
    for name in names:
        img = draw(name)
        path = os.path.join(OUT_DIR, name + ".png")
        img.save(path, "PNG", optimize=True)
        print("%s: %d bytes" % (path, os.path.getsize(path)))


if __name__ == "__main__":
    main(sys.argv)
