"""Small real pictures for the end-to-end tests, made with Pillow."""
import pathlib
import struct

from PIL import Image, ImageDraw


def photo(path, width, height, fmt=None, seed=0, alpha=False):
    """A picture with distinct, non-uniform content (gradients and shapes), so that its pixels
    can be found again in a framed output."""
    mode = "RGBA" if alpha else "RGB"
    image = Image.new(mode, (width, height))
    px = image.load()
    for y in range(height):
        for x in range(width):
            r = (x * 255 // max(1, width - 1) + seed * 40) % 256
            g = (y * 255 // max(1, height - 1) + seed * 70) % 256
            b = ((x + y) * 3 + seed * 90) % 256
            px[x, y] = (r, g, b, 255 if not alpha or (x + y) % 7 else 0) if alpha else (r, g, b)
    draw = ImageDraw.Draw(image)
    draw.ellipse((width // 4, height // 4, width * 3 // 4, height * 3 // 4), outline=(255, 255, 255) + ((255,) if alpha else ()))
    path = pathlib.Path(path)
    image.save(path, fmt or ("PNG" if path.suffix.lower() == ".png" else "JPEG"), quality=95)
    return path


def flat(path, width, height, color):
    """A picture of one flat colour."""
    path = pathlib.Path(path)
    Image.new("RGB", (width, height), color).save(path, "PNG" if path.suffix.lower() == ".png" else "JPEG", quality=100)
    return path


def noise(path, width, height, seed=0):
    """A picture of random pixels, every one unlike its neighbours: any resampling or shift shows."""
    import random
    image = Image.frombytes("RGB", (width, height), random.Random(seed).randbytes(width * height * 3))
    path = pathlib.Path(path)
    image.save(path, "PNG", compress_level=1)
    return path


def broken(path):
    """A file whose name and type say picture but whose content is not one."""
    path = pathlib.Path(path)
    path.write_bytes(b"\xff\xd8\xff\xe0 this is not really a JPEG file" * 4)
    return path


def text(path):
    path = pathlib.Path(path)
    path.write_text("not a picture\n")
    return path


def blocks(path, width, height, cell=8, seed=0):
    """A picture of square cells of random colours, made fast at any size: high contrast between
    neighbouring pixels (a blur shows at once), yet small as PNG."""
    import random
    rnd = random.Random(seed)
    cols, rows = -(-width // cell), -(-height // cell)
    small = Image.frombytes("RGB", (cols, rows), rnd.randbytes(cols * rows * 3))
    image = small.resize((cols * cell, rows * cell), Image.NEAREST).crop((0, 0, width, height))
    path = pathlib.Path(path)
    if path.suffix.lower() == ".png":
        image.save(path, "PNG", compress_level=1)
    else:
        image.save(path, "JPEG", quality=92)
    return path


def scene(path, width, height, seed=0, alpha=False):
    """A photograph stand-in: a smooth sky-to-ground gradient, soft blobs, sharp shapes, a band of
    fine texture and a little grain, so that both blurs and exact pixels have something to show.
    With `alpha`, the picture fades out toward its corners and has a fully transparent hole."""
    import random
    from PIL import ImageChops, ImageFilter
    rnd = random.Random(seed)
    sky = Image.linear_gradient("L").resize((width, height))
    image = Image.merge("RGB", (sky.point(lambda v: 60 + v * 3 // 5), sky.point(lambda v: 110 + v // 3),
                                sky.point(lambda v: 230 - v * 2 // 3)))
    blobs = Image.new("RGB", (width, height))
    draw = ImageDraw.Draw(blobs)
    for _ in range(8):
        x, y, r = rnd.randrange(width), rnd.randrange(height), rnd.randrange(max(2, width // 12), max(3, width // 4))
        draw.ellipse((x - r, y - r, x + r, y + r), fill=tuple(rnd.randrange(256) for _ in range(3)))
    blobs = blobs.filter(ImageFilter.GaussianBlur(max(1, width // 60)))
    image = Image.blend(image, blobs, 0.45)
    draw = ImageDraw.Draw(image)
    for _ in range(5):
        x, y, s = rnd.randrange(width), rnd.randrange(height), rnd.randrange(max(2, width // 30), max(3, width // 8))
        draw.rectangle((x, y, x + s, y + s // 2), fill=tuple(rnd.randrange(256) for _ in range(3)))
    stripes = Image.new("L", (width, max(1, height // 6)))
    stripes.putdata([255 * ((x // 2 + y // 3) % 2) for y in range(stripes.height) for x in range(width)])
    band = image.crop((0, height // 2, width, height // 2 + stripes.height))
    image.paste(ImageChops.multiply(band, Image.merge("RGB", (stripes,) * 3)), (0, height // 2))
    grain = Image.effect_noise((width, height), 24).convert("RGB")
    image = Image.blend(image, grain, 0.06)
    if alpha:
        fade = Image.radial_gradient("L").resize((width, height)).point(lambda v: max(0, 255 - v * 5 // 4))
        hole = ImageDraw.Draw(fade)
        hole.ellipse((width // 3, height // 3, width // 2, height // 2), fill=0)
        image.putalpha(fade)
    path = pathlib.Path(path)
    image.save(path, "PNG" if path.suffix.lower() == ".png" or alpha else "JPEG", quality=92)
    return path


def in_srgb(path):
    """The picture at `path` converted from its embedded profile to sRGB, as a colour-managed viewer
    shows it."""
    import io
    from PIL import ImageCms
    image = Image.open(path)
    source = ImageCms.ImageCmsProfile(io.BytesIO(image.info["icc_profile"]))
    return ImageCms.profileToProfile(image, source, ImageCms.createProfile("sRGB"), outputMode="RGB")


def oriented(path, width, height, orientation, seed=0):
    """A JPEG stored width × height whose EXIF orientation (1 to 8) says how to turn it for showing."""
    path = pathlib.Path(path)
    image = Image.open(photo(path, width, height, fmt="JPEG", seed=seed))
    exif = Image.Exif()
    exif[0x0112] = orientation
    image.save(path, "JPEG", quality=92, exif=exif.tobytes())
    return path


def _s15(value):
    return struct.pack(">i", round(value * 65536))


def _xyz(x, y, z):
    return b"XYZ " + bytes(4) + _s15(x) + _s15(y) + _s15(z)


def adobe_rgb_profile():
    """A matrix/curve ICC (version 2) display profile with the Adobe RGB (1998) primaries, adapted
    to D50, and its gamma of 563/256."""
    description = b"Adobe RGB (1998) primaries\0"
    tags = [
        (b"desc", b"desc" + bytes(4) + struct.pack(">I", len(description)) + description + bytes(12) + bytes(67)),
        (b"wtpt", _xyz(0.9642, 1.0, 0.8249)),
        (b"rXYZ", _xyz(0.60974, 0.31111, 0.01947)),
        (b"gXYZ", _xyz(0.20528, 0.62567, 0.06087)),
        (b"bXYZ", _xyz(0.14919, 0.06322, 0.74457)),
        (b"rTRC", b"curv" + bytes(4) + struct.pack(">IH", 1, 563) + bytes(2)),
        (b"cprt", b"text" + bytes(4) + b"No copyright\0"),
    ]
    tags.insert(6, (b"gTRC", tags[5][1]))
    tags.insert(7, (b"bTRC", tags[5][1]))
    offset = 128 + 4 + 12 * len(tags)
    table, data = struct.pack(">I", len(tags)), b""
    for signature, body in tags:
        body += bytes(-len(body) % 4)
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I", size) + bytes(4) + bytes([2, 0x10, 0, 0]) + b"mntrRGB XYZ " + bytes(12)
              + b"acsp" + bytes(4 + 4 + 4 + 4 + 8 + 4) + _s15(0.9642) + _s15(1.0) + _s15(0.8249) + bytes(4 + 16 + 28))
    return header + table + data


def adobe_rgb(path, width, height, seed=0):
    """A JPEG tagged with an Adobe RGB (1998) colour profile, which the web view converts to sRGB."""
    path = pathlib.Path(path)
    image = Image.open(photo(path, width, height, fmt="JPEG", seed=seed))
    image.save(path, "JPEG", quality=92, icc_profile=adobe_rgb_profile())
    return path


def translucent(path, width, height):
    """An RGBA PNG whose alpha runs from clear on the left to opaque on the right."""
    path = pathlib.Path(path)
    red = Image.linear_gradient("L").rotate(90).resize((width, height))
    blue = Image.linear_gradient("L").resize((width, height))
    alpha = Image.linear_gradient("L").rotate(-90).resize((width, height))
    Image.merge("RGBA", (red, Image.new("L", (width, height), 120), blue, alpha)).save(path, "PNG")
    return path


def svg(path, width, height):
    """A vector picture, which only the page's own decoder reads."""
    path = pathlib.Path(path)
    path.write_text(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}">'
                    f'<rect width="{width}" height="{height}" fill="#3a6"/>'
                    f'<circle cx="{width // 3}" cy="{height // 2}" r="{height // 3}" fill="#c33"/></svg>')
    return path


def framed_size(w, h, vertical=0.8, horizontal=1.25):
    """The frame's size for a w x h picture at the default ratios (4:5 for portrait pictures, 5:4
    otherwise): the smallest canvas of that ratio holding the picture, its sides rounded, halves up."""
    ratio = vertical if h > w else horizontal
    cw, ch = w, w / ratio
    if ch < h:
        ch, cw = h, h * ratio
    return int(cw + 0.5), int(ch + 0.5)
