#!/usr/bin/env python3
"""Draws the fallback artwork of the desktop program into resources/images/.

The desktop icon theme provides most images; these simple drawings stand in
when a theme lacks one, and provide the images no theme has (progress badges,
the three-segment view button). Run it again after changing a drawing:

    python3 resources/drawArtwork.py

Only the standard library is used: shapes are coverage functions sampled
4 x 4 times per pixel and written as RGBA PNG files.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")
SUB = 4


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0) for _ in range(w)] for _ in range(h)]

    def shape(self, inside, rgba):
        """Composites colour rgba wherever inside(x, y) holds (x, y in pixels)."""
        r, g, b, a = rgba
        for py in range(self.h):
            for px in range(self.w):
                hits = 0
                for sy in range(SUB):
                    for sx in range(SUB):
                        if inside(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB):
                            hits += 1
                if hits:
                    self.blend(px, py, (r, g, b, a * hits / (SUB * SUB)))

    def blend(self, x, y, rgba):
        r, g, b, a = rgba
        dr, dg, db, da = self.px[y][x]
        sa = a / 255.0
        oa = sa + da / 255.0 * (1 - sa)
        if oa <= 0:
            return
        mix = lambda s, d: (s * sa + d * (da / 255.0) * (1 - sa)) / oa
        self.px[y][x] = (round(mix(r, dr)), round(mix(g, dg)), round(mix(b, db)), round(oa * 255))

    def save(self, name):
        raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in self.px)
        chunk = lambda tag, data: (struct.pack(">I", len(data)) + tag + data +
                                   struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))
        png = (b"\x89PNG\r\n\x1a\n" +
               chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        path = os.path.join(OUT, name + ".png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)


# Coverage functions.
def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def line(x0, y0, x1, y1, width):
    def inside(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def scaled(points, s):
    return [(x * s, y * s) for x, y in points]


INK = (40, 44, 52, 255)
BLUE = (45, 110, 200, 255)
GREEN = (40, 160, 70, 255)
RED = (200, 50, 50, 255)
YELLOW = (235, 185, 50, 255)
WHITE = (250, 250, 250, 255)
GREY = (150, 150, 155, 255)


def down_arrow(s, x=0.0):
    return polygon(scaled([(12 + x, 4), (20 + x, 4), (20 + x, 16), (26 + x, 16), (16 + x, 28),
                           (6 + x, 16), (12 + x, 16)], s))


def up_arrow(s, x=0.0):
    return polygon(scaled([(12 + x, 28), (20 + x, 28), (20 + x, 16), (26 + x, 16), (16 + x, 4),
                           (6 + x, 16), (12 + x, 16)], s))


def folder_shape(s):
    return union(polygon(scaled([(3, 8), (12, 8), (15, 11), (29, 11), (29, 27), (3, 27)], s)))


def paper_shape(s):
    return polygon(scaled([(7, 3), (20, 3), (26, 9), (26, 29), (7, 29)], s))


def person(s, cx=16):
    return union(circle(cx * s, 11 * s, 5 * s),
                 polygon(scaled([(cx - 9, 28), (cx - 7, 19), (cx + 7, 19), (cx + 9, 28)], s)))


def star(cx, cy, r_out, r_in):
    pts = []
    for i in range(10):
        r = r_out if i % 2 == 0 else r_in
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


def heart(s):
    return union(circle(11 * s, 12 * s, 6 * s), circle(21 * s, 12 * s, 6 * s),
                 polygon(scaled([(5.4, 14.5), (26.6, 14.5), (16, 27)], s)))


def toolbar_images():
    def draw(name, *layers):
        c = Canvas(32, 32)
        for shape, colour in layers:
            c.shape(shape, colour)
        c.save(name)

    draw("play", (polygon([(9, 5), (27, 16), (9, 27)]), GREEN))
    draw("pause", (rect(8, 6, 14, 26), INK), (rect(18, 6, 24, 26), INK))
    draw("stop", (rect(7, 7, 25, 25), RED))
    draw("eject", (polygon([(5, 18), (16, 6), (27, 18)]), INK), (rect(5, 21, 27, 26), INK))
    draw("fastforward", (polygon([(3, 7), (16, 16), (3, 25)]), INK),
         (polygon([(16, 7), (29, 16), (16, 25)]), INK))
    draw("heartPlus", (heart(1), RED), (rect(21, 18, 23, 30), GREEN), (rect(16, 23, 28, 25), GREEN))
    draw("History", (circle(16, 16, 13), WHITE), (ring(16, 16, 13, 2), INK),
         (line(16, 16, 16, 7, 2), INK), (line(16, 16, 22, 19, 2), INK))
    draw("public", (circle(16, 16, 13), BLUE), (ring(16, 16, 13, 1.5), INK),
         (rect(3, 15, 29, 17), WHITE), (minus(ring(16, 16, 7, 1.5), rect(0, 0, 16, 32)), WHITE),
         (minus(ring(16, 16, 7, 1.5), rect(16, 0, 32, 32)), WHITE))
    draw("favorites", (star(16, 17, 14, 6), YELLOW))
    draw("connect_to", (rect(4, 13, 13, 19), INK), (rect(13, 10, 17, 22), GREY),
         (rect(19, 10, 23, 22), GREY), (rect(23, 13, 29, 19), INK))
    draw("transfers", (down_arrow(0.55, -7), BLUE), (up_arrow(0.55, 13), GREEN))
    gear = union(*[line(16, 16, 16 + 13 * math.cos(a * math.pi / 4), 16 + 13 * math.sin(a * math.pi / 4), 5)
                   for a in range(8)])
    draw("prefs", (union(gear, circle(16, 16, 10)), GREY), (circle(16, 16, 4), WHITE))
    draw("help", (circle(16, 16, 13), BLUE), (ring(16, 12, 5, 2.5), WHITE),
         (rect(6, 12, 16, 18), BLUE), (rect(15, 16, 17.5, 21), WHITE), (circle(16.2, 24.5, 1.6), WHITE))
    draw("download", (down_arrow(1), BLUE), (rect(6, 27, 26, 29), INK))
    draw("Previous", (polygon([(4, 16), (15, 5), (15, 11), (28, 11), (28, 21), (15, 21), (15, 27)]), INK))
    draw("browseFiles", (paper_shape(1), WHITE), (ring(14, 14, 7, 2.5), INK),
         (line(19, 19, 27, 27, 4), INK))
    draw("network3232", (line(16, 8, 7, 24, 2), INK), (line(16, 8, 25, 24, 2), INK),
         (line(7, 24, 25, 24, 2), INK), (circle(16, 8, 5), BLUE), (circle(7, 24, 5), GREEN),
         (circle(25, 24, 5), RED))
    draw("Identity", (person(1), BLUE))
    draw("Files", (polygon([(10, 2), (23, 2), (28, 7), (28, 26), (10, 26)]), GREY),
         (paper_shape(1), WHITE), (rect(10, 12, 22, 13.5), INK), (rect(10, 17, 22, 18.5), INK),
         (rect(10, 22, 19, 23.5), INK))
    draw("ShowInFinder", (folder_shape(1), YELLOW), (ring(18, 19, 5, 2), INK),
         (line(21.5, 22.5, 27, 28, 3), INK))
    draw("OpenFile", (paper_shape(1), WHITE), (up_arrow(0.55, 13), GREEN))
    draw("moveTo", (folder_shape(1), YELLOW), (polygon([(4, 16), (14, 16), (14, 11), (22, 19),
                                                      (14, 27), (14, 22), (4, 22)]), INK))
    draw("usSW", (polygon([(3, 5), (29, 5), (29, 21), (14, 21), (7, 28), (9, 21), (3, 21)]), BLUE),
         (person(0.5, 20), WHITE), (person(0.5, 44), WHITE))


def small(name, *layers):
    c = Canvas(16, 16)
    for shape, colour in layers:
        c.shape(shape, colour)
    c.save(name)


def progress_images():
    # Seven badges per direction: an arrow in the lower right corner whose
    # filled share grows with the progress step.
    for step in range(7):
        fill = 16 - 8 * step / 6.0
        for prefix, arrow, colour in (("d", down_arrow, BLUE), ("u", up_arrow, GREEN)):
            shape = lambda x, y, a=arrow: a(0.25)(x - 8, y - 8)
            small("progress/%s%d" % (prefix, step), (shape, GREY),
                  (lambda x, y, s=shape, f=fill: s(x, y) and y >= f, colour))
    small("PausedFile", (rect(8, 9, 10.5, 16), RED), (rect(12.5, 9, 15, 16), RED))


def file_icons():
    paper = polygon([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)])
    fold = polygon([(10, 1), (13, 4), (10, 4)])
    colours = {
        "mp3": (150, 60, 190, 255), "dmg": GREY, "png": (40, 170, 170, 255),
        "gif": (40, 150, 150, 255), "mpeg": (200, 90, 30, 255), "avi": (220, 120, 40, 255),
        "sit": (120, 90, 60, 255), "zip": (100, 80, 50, 255), "mid": (170, 80, 200, 255),
        "bmp": (30, 130, 160, 255), "wav": (130, 50, 170, 255), "rar": (140, 100, 40, 255),
        "html": (50, 90, 200, 255), "txt": INK, "bin": (90, 90, 90, 255), "rtf": (60, 60, 140, 255),
        "tar": (110, 70, 40, 255), "jpeg": (30, 150, 120, 255), "mov": (210, 70, 70, 255),
    }
    for name, colour in colours.items():
        small("files/" + name, (paper, WHITE), (minus(union(
            rect(3, 1, 13, 1.8), rect(3, 14.2, 13, 15), rect(3, 1, 3.8, 15),
            rect(12.2, 4, 13, 15)), fold), GREY), (fold, GREY), (rect(5, 8, 11, 13), colour))
    small("files/default", (paper, WHITE), (fold, GREY), (minus(union(
        rect(3, 1, 13, 1.8), rect(3, 14.2, 13, 15), rect(3, 1, 3.8, 15), rect(12.2, 4, 13, 15)), fold),
        GREY))
    small("files/folder", (polygon([(1, 3), (6, 3), (8, 5), (15, 5), (15, 14), (1, 14)]), YELLOW),
          (rect(1, 6, 15, 7), (200, 150, 30, 255)))
    small("files/empty")


def view_buttons():
    # 72 x 22: three segments of 24 (list, table, columns). "s" marks the
    # selected segment while the window is active, "d" the pressed one, "b"
    # the selected one while the window is inactive.
    marks = {"s": BLUE, "d": (25, 60, 120, 255), "b": GREY}
    glyphs = [
        lambda o: union(*[rect(o + 6, y, o + 18, y + 1.5) for y in (6, 10, 14)]),
        lambda o: union(rect(o + 6, 5, o + 18, 17), ),
        lambda o: union(rect(o + 5, 5, o + 9, 17), rect(o + 10, 5, o + 14, 17), rect(o + 15, 5, o + 19, 17)),
    ]
    for kind, colour in marks.items():
        for seg in range(3):
            c = Canvas(72, 22)
            c.shape(rect(0, 1, 72, 21), (235, 235, 238, 255))
            c.shape(rect(seg * 24, 1, seg * 24 + 24, 21), colour)
            for i in range(3):
                ink = WHITE if i == seg else INK
                g = glyphs[i](i * 24)
                if i == 1:
                    g = minus(g, union(rect(i * 24 + 7.5, 6.5, i * 24 + 16.5, 15.5)))
                c.shape(g, ink)
            c.shape(union(rect(23.5, 1, 24.5, 21), rect(47.5, 1, 48.5, 21)), GREY)
            c.save("view/%s%d" % (kind, seg + 1))


def app_icon():
    c = Canvas(64, 64)
    c.shape(circle(32, 32, 30), BLUE)
    c.shape(polygon([(14, 16), (24, 16), (32, 40), (40, 16), (50, 16), (36, 50), (28, 50)]), WHITE)
    c.save("vexlin")


if __name__ == "__main__":
    toolbar_images()
    progress_images()
    file_icons()
    view_buttons()
    app_icon()
