#!/usr/bin/python3
"""Renders the program's icon files from shell/icons/icon.svg.

    tools/icons/render_icons.py [--preview PREVIEW.png]

Writes, next to the SVG:
  icon.png   512 x 512, RGBA
  icon.ico   16, 32 and 128 px as 32-bit bitmaps with a transparency mask, then 256 px as PNG
  icon.icns  the PNG-based entries from 16 to 1024 px

Each size is rendered from the vector source at that size (not scaled down from a large
image), so the small sizes stay sharp. The rendered files are committed: building the program
needs neither this script nor rsvg-convert. Needs rsvg-convert (librsvg2-bin) and Debian's
python3-pil.
"""
import argparse
import io
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.normpath(os.path.join(HERE, "..", "..", "shell", "icons"))
SOURCE = os.path.join(ICONS, "icon.svg")

ICO_BITMAP_SIZES = (16, 32, 128)
ICO_PNG_SIZE = 256
# Entry types of the icon container with their pixel sizes, all holding PNG data.
ICNS_ENTRIES = (
    (b"icp4", 16),
    (b"icp5", 32),
    (b"ic11", 32),  # 16 px at 2x
    (b"icp6", 64),
    (b"ic12", 64),  # 32 px at 2x
    (b"ic07", 128),
    (b"ic13", 256),  # 128 px at 2x
    (b"ic08", 256),
    (b"ic14", 512),  # 256 px at 2x
    (b"ic09", 512),
    (b"ic10", 1024),  # 512 px at 2x
)


def render(size: int, workdir: str) -> Image.Image:
    out = os.path.join(workdir, f"icon-{size}.png")
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", out, SOURCE], check=True)
    image = Image.open(out).convert("RGBA")
    if image.size != (size, size):
        sys.exit(f"rsvg-convert gave {image.size} for {size} px")
    return image


def png_bytes(image: Image.Image) -> bytes:
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", optimize=True)
    return buffer.getvalue()


def ico_bitmap(image: Image.Image) -> bytes:
    """A 32-bit icon bitmap: the header (height doubled for the mask), the pixels bottom-up as
    blue, green, red, alpha, then the 1-bit mask with a set bit for each transparent pixel,
    each mask row padded to 4 bytes."""
    width, height = image.size
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, width * height * 4, 0, 0, 0, 0)
    pixels = image.load()
    colour = bytearray()
    mask = bytearray()
    row_bytes = ((width + 31) // 32) * 4
    for y in reversed(range(height)):
        mask_row = bytearray(row_bytes)
        for x in range(width):
            r, g, b, a = pixels[x, y]
            colour += bytes((b, g, r, a))
            if a == 0:
                mask_row[x // 8] |= 0x80 >> (x % 8)
        mask += mask_row
    return header + bytes(colour) + bytes(mask)


def write_ico(path: str, images: dict) -> None:
    entries = [(size, ico_bitmap(images[size])) for size in ICO_BITMAP_SIZES]
    entries.append((ICO_PNG_SIZE, png_bytes(images[ICO_PNG_SIZE])))
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dimension = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in entries:
        out += data
    with open(path, "wb") as f:
        f.write(out)


def write_icns(path: str, images: dict) -> None:
    body = bytearray()
    for kind, size in ICNS_ENTRIES:
        data = png_bytes(images[size])
        body += kind + struct.pack(">I", 8 + len(data)) + data
    with open(path, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


def write_preview(path: str, images: dict) -> None:
    """The small sizes blown up eight and four times, and at their own size on a light and on
    a dark ground: what the window list and the task bar will show."""
    sheet = Image.new("RGBA", (512 + 16 + 256, 512), (64, 64, 64, 255))
    sheet.alpha_composite(images[512], (0, 0))
    sheet.alpha_composite(images[16].resize((128, 128), Image.NEAREST), (528, 0))
    sheet.alpha_composite(images[32].resize((128, 128), Image.NEAREST), (528 + 128, 0))
    for row, ground in enumerate(((236, 236, 236, 255), (32, 32, 32, 255))):
        y = 160 + row * 64
        sheet.paste(Image.new("RGBA", (256, 64), ground), (528, y))
        sheet.alpha_composite(images[16], (548, y + 24))
        sheet.alpha_composite(images[32], (588, y + 16))
    sheet.save(path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", help="also write a preview sheet of the small sizes to this file")
    args = parser.parse_args()

    sizes = sorted({16, 32, 128, 256, 512} | {size for _, size in ICNS_ENTRIES})
    with tempfile.TemporaryDirectory() as workdir:
        images = {size: render(size, workdir) for size in sizes}

    with open(os.path.join(ICONS, "icon.png"), "wb") as f:
        f.write(png_bytes(images[512]))
    write_ico(os.path.join(ICONS, "icon.ico"), images)
    write_icns(os.path.join(ICONS, "icon.icns"), images)
    if args.preview:
        write_preview(args.preview, images)


if __name__ == "__main__":
    main()
