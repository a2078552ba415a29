"""Small real pictures for the end-to-end tests, made with Pillow."""
import pathlib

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
