#!/usr/bin/env python3
"""Writes src/server/assets/icon-192.png and icon-512.png: the web app's icons, made from
src/server/assets/logo.svg.

Each icon is the logo, scaled to 80 % of the side and centred on a white square that fills the
whole image (the white of the /stow page), so that a launcher that cuts the icon to a circle or
a rounded square keeps all of the drawing. The PNGs are drawn by rsvg-convert (Debian's
librsvg2-bin).

Run from the repository root: python3 tools/gen_app_icons.py
The output is committed, so building needs neither Python nor librsvg.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

ASSETS = pathlib.Path(__file__).resolve().parent.parent / "src" / "server" / "assets"
SIZES = (192, 512)
BACKGROUND = "#ffffff"
LOGO_SHARE = 0.8  # of the icon's side
SVG = "http://www.w3.org/2000/svg"


def icon_svg(logo: ElementTree.Element) -> bytes:
    view_box = logo.get("viewBox")
    if view_box is None:
        raise SystemExit("logo.svg has no viewBox")
    _, _, width, height = (float(part) for part in view_box.split())
    side = max(width, height)
    inset = side * (1 - LOGO_SHARE) / 2

    root = ElementTree.Element(f"{{{SVG}}}svg", {"viewBox": f"0 0 {side:g} {side:g}"})
    ElementTree.SubElement(root, f"{{{SVG}}}rect", {"width": f"{side:g}", "height": f"{side:g}", "fill": BACKGROUND})
    # The logo as a nested drawing of its own: its viewBox and its root attributes (fill="none")
    # stay as they are, only its place and size change.
    nested = ElementTree.SubElement(root, f"{{{SVG}}}svg", dict(logo.attrib))
    nested.set("x", f"{inset:g}")
    nested.set("y", f"{inset:g}")
    nested.set("width", f"{side * LOGO_SHARE:g}")
    nested.set("height", f"{side * LOGO_SHARE:g}")
    nested.extend(list(logo))
    return ElementTree.tostring(root)


def main() -> int:
    converter = shutil.which("rsvg-convert")
    if converter is None:
        print("rsvg-convert not found: apt-get install librsvg2-bin", file=sys.stderr)
        return 1
    ElementTree.register_namespace("", SVG)
    logo = ElementTree.parse(ASSETS / "logo.svg").getroot()
    with tempfile.TemporaryDirectory() as scratch:
        source = pathlib.Path(scratch) / "icon.svg"
        source.write_bytes(icon_svg(logo))
        for size in SIZES:
            output = ASSETS / f"icon-{size}.png"
            subprocess.run([converter, "--width", str(size), "--height", str(size), "--format", "png",
                            "--output", str(output), str(source)], check=True)
            print(f"wrote {output.relative_to(ASSETS.parent.parent.parent)} ({output.stat().st_size} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
