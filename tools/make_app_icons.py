#!/usr/bin/python3
"""Writes the program's icon into an icon-theme tree: the brand mark the page draws
(web/src/theme/BrandMark.tsx) on a dark shield, as scalable SVG and as PNG at the
sizes the hicolor theme looks for.
  make_app_icons.py <out> <icon name>
writes <out>/scalable/apps/<name>.svg and <out>/<N>x<N>/apps/<name>.png."""
import os
import pathlib
import re
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
BRAND_MARK = ROOT / "web/src/theme/BrandMark.tsx"
SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# The dark theme's background, where the page shows the mark in its sidebar.
DARK = "#0F1420"
# The product's initial, a C: an open ring where the page sets the letter.
INITIAL = "M59.9 45.1 A14 14 0 1 0 59.9 64.9"


def brand_mark():
    """The shield's outline and the mark's colour, as the page draws them."""
    text = BRAND_MARK.read_text(encoding="utf-8")
    shield = re.search(r"const SHIELD = '([^']+)'", text)
    color = re.search(r"color = '(#[0-9A-Fa-f]{6})'", text)
    if not shield or not color:
        raise SystemExit(f"make_app_icons: the shield or its colour is no longer in {BRAND_MARK}")
    return shield.group(1), color.group(1)


def svg(shield, color, stroke):
    # The initial is drawn as a path, not text, so every size looks the same whatever fonts are installed.
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
  <path d="{shield}" fill="{DARK}"/>
  <path d="{shield}" fill="{color}" fill-opacity="0.15"/>
  <path d="{shield}" fill="none" stroke="{color}" stroke-width="{stroke}" stroke-linejoin="round"/>
  <path d="{INITIAL}" fill="none" stroke="{color}" stroke-width="{stroke + 0.5}" stroke-linecap="round"/>
</svg>
"""


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(data)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: make_app_icons.py <out> <icon name>")
    out, name = pathlib.Path(sys.argv[1]), sys.argv[2]
    shield, color = brand_mark()
    write(out / "scalable/apps" / f"{name}.svg", svg(shield, color, 2.5).encode())
    for size in SIZES:
        loader = GdkPixbuf.PixbufLoader.new_with_type("svg")
        loader.set_size(size, size)
        # Drawn small, the lines are thicker, as on the page, and thicker still below 48 pixels to stay visible.
        loader.write(svg(shield, color, 2.5 if size >= 64 else 3.5 * 48 / max(size, 24)).encode())
        loader.close()
        pixbuf = loader.get_pixbuf()
        if pixbuf.get_width() != size or pixbuf.get_height() != size:
            raise SystemExit(f"make_app_icons: drew {pixbuf.get_width()}x{pixbuf.get_height()} for {size}")
        ok, data = pixbuf.save_to_bufferv("png", [], [])
        if not ok:
            raise SystemExit(f"make_app_icons: could not write the {size} pixel image")
        write(out / f"{size}x{size}/apps" / f"{name}.png", data)


if __name__ == "__main__":
    try:
        main()
    except GLib.Error as e:
        raise SystemExit(f"make_app_icons: {e.message}")
