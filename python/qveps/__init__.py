"""Encapsulated PostScript files described, loaded, saved and converted
through the qveps filter: plain Python over libqveps (ctypes, no compiled
extension).

    import qveps
    info = qveps.describe("figure.eps")           # the facts of `qveps info --json`
    picture = qveps.load("figure.eps", mode="L")  # or mode="RGB"
    picture.size, picture.mode, picture.dpi      # a Picture is a bytearray of its pixels
    picture.array                                # a writable NumPy view, when NumPy is installed
    qveps.save("copy.eps", picture)              # colour kept; eps_level=3, preview="tiff", density=300 ...
    qveps.convert("figure.eps", "figure.png", density=300)
    results = qveps.convert_many(["a.eps", "b.eps"], "png/", to="png")

Sources are paths (str, bytes, os.PathLike), bytes of a file (bytes that
begin as a file qveps reads does, or any bytearray or memoryview), or binary
file objects. Every function takes the options of `qveps convert` by their
names, dashes as underscores, with the same meanings: density=300 or
(300, 150), fit=(800, 600) or "800x600", background="none", eps_level=3,
png_level=9, to="pgm", strict=True, ... (qveps.options() lists them; an
option that means nothing to a call is said to be ignored). Failures raise
qveps.Error, an OSError; results not quite as asked warn with
qveps.QvepsWarning. The library is found from QVEPS_LIBRARY, else beside
the installed module, else on the system's library path; the program (for
convert_many) from QVEPS_PROGRAM, else beside the installed module, else on
PATH.
"""

import ctypes
import json
import os
import sys
import typing
import warnings

from ._library import (ConversionResult, Context, Error, FORMATS, Info, QvepsWarning, library, option_rows,
                       path_bytes)
from ._program import Result, convert_file, convert_paths, warn_of
from . import _library

__all__ = ["Error", "QvepsWarning", "Picture", "Result", "describe", "load", "save", "convert", "convert_many",
           "options", "version"]

Source = typing.Union[str, bytes, os.PathLike, bytearray, memoryview, typing.BinaryIO]

# Bytes a pixel of each mode.
_CHANNELS = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4, "CMYK": 4}


class Picture(bytearray):
    """A loaded picture: its pixels as a bytearray (rows top first, packed;
    one byte a pixel for mode "L", two for "LA", three for "RGB", four for
    "RGBA" and "CMYK"), with .width, .height,
    .size, .mode, .dpi (pixels per inch, or None) and .info (the file's
    facts, as describe gives them). .data is the picture itself; .array a
    writable NumPy array over the same bytes (None without NumPy)."""

    def __init__(self, width: int, height: int, mode: str, data=None, dpi=None, info=None):
        channels = _CHANNELS[mode]
        super().__init__(data if data is not None else width * height * channels)
        if len(self) != width * height * channels:
            raise ValueError(f"{width} x {height} {mode} pixels take {width * height * channels} bytes, not {len(self)}")
        self.width, self.height, self.mode, self.dpi, self.info = width, height, mode, dpi, info

    @property
    def size(self) -> typing.Tuple[int, int]:
        return (self.width, self.height)

    @property
    def data(self) -> "Picture":
        return self

    @property
    def array(self):
        try:
            import numpy
        except ImportError:
            return None
        channels = _CHANNELS[self.mode]
        shape = (self.height, self.width) if channels == 1 else (self.height, self.width, channels)
        return numpy.frombuffer(self, dtype=numpy.uint8).reshape(shape)

    def __repr__(self):
        return f"qveps.Picture({self.width} x {self.height}, {self.mode})"


def _facts(c):
    """The description's record and the facts of info --json, from the
    library's JSON."""
    info = Info()
    c.check(c.lib.qveps_describe(c.ctx, ctypes.byref(info)))
    text = c.lib.qveps_describe_json(c.ctx)
    if text is None:
        c.check(2)
    facts = {"file": os.fsdecode(c.filename) if c.filename is not None else None}
    facts.update(json.loads(text.decode("utf-8", "surrogateescape")))
    facts["warnings"] = c.warnings()
    return info, facts


def describe(source: Source, **options) -> dict:
    """The file's facts, as the JSON lines of `qveps info --json` give them."""
    with Context(options) as c:
        c.open(source)
        _, facts = _facts(c)
        c.warn()
        return facts


def _new_picture(info, mode, facts, filename):
    """Room for the decoded picture; a picture that does not fit memory is an Error."""
    dpi = tuple(info.resolution) if info.has_resolution else None
    try:
        return Picture(info.width, info.height, mode, None, dpi, facts)
    except (MemoryError, OverflowError) as error:
        raise Error(f"no memory for a picture of {info.width} x {info.height} pixels", 2, error_kind="no_memory",
                    filename=filename) from error


# The mode load gives for each colour space, and the colour space each mode
# is drawn in.
_MODE_OF_SPACE = {"gray": "L", "grey": "L", "rgb": "RGB", "cmyk": "CMYK"}
_SPACE_OF_MODE = {"L": "gray", "LA": "gray", "RGB": "rgb", "RGBA": "rgb", "CMYK": "cmyk"}


def _mode_and_space(mode, options):
    """The mode asked, or the one the colour space asks, and the colour space
    PostScript is drawn in for it; a mode and a colour space that ask for
    different pictures are a ValueError."""
    if mode is not None and mode not in FORMATS:
        raise ValueError('mode is "L", "LA", "RGB", "RGBA" or "CMYK"')
    space = options.get("colorspace")
    if space is not None and space not in _MODE_OF_SPACE:
        raise ValueError("colorspace takes gray, rgb or cmyk")
    if mode is None and space is not None:
        mode = _MODE_OF_SPACE[space]
    wanted = _SPACE_OF_MODE[mode or "L"]
    if space is not None and _SPACE_OF_MODE[_MODE_OF_SPACE[space]] != wanted:
        raise ValueError(f"mode {mode!r} and colorspace {space!r} ask for different pictures")
    return mode, wanted


def load(source: Source, mode: typing.Optional[str] = None, **options) -> Picture:
    """The picture as grey ("L"), red, green and blue ("RGB") or CMYK inks
    ("CMYK") pixels, or grey or RGB with alpha ("LA", "RGBA": opaque unless
    background="none" leaves what PostScript does not paint transparent);
    PostScript is drawn in inks for CMYK, in light for the others. With no
    mode, the colour space's (colorspace="rgb" is "RGB"), else grey, and a
    QvepsWarning ("made_grey") where the file is in colour. Options of
    drawing: density (a number or (x, y)), width, height, fit, antialias,
    page, background, colorspace; and every other option of qveps convert,
    said to be ignored where it means nothing to a load."""
    asked = mode is not None or options.get("colorspace") is not None
    mode, space = _mode_and_space(mode, options)
    mode = mode or "L"
    options = dict(options)
    options["colorspace"] = space
    with Context(options) as c:
        c.open(source)
        info, facts = _facts(c)
        size = ctypes.c_size_t(0)
        c.check(c.lib.qveps_decoded_image_size(c.ctx, FORMATS[mode], ctypes.byref(size)))
        picture = _new_picture(info, mode, facts, c.filename)
        # The library writes straight into the picture's own bytes.
        pixels = (ctypes.c_char * len(picture)).from_buffer(picture)
        try:
            c.check(c.lib.qveps_decode_image(c.ctx, pixels, len(picture), FORMATS[mode], 0))
        finally:
            del pixels
        c.warn()
        facts["warnings"] = c.warnings()
        if not asked and facts["color_model"] in ("rgb", "cmyk"):
            made_grey = {"kind": "made_grey",
                         "message": 'the colour picture is loaded as grey; mode="RGB" keeps its colour'}
            warnings.warn(QvepsWarning(made_grey["message"], made_grey["kind"]), stacklevel=2)
            facts["warnings"].append(made_grey)
        return picture


def _row_bytes(width, mode):
    return (width + 7) // 8 if mode == "1" else width * _CHANNELS[mode]


def _array_pixels(array, mode):
    """(width, height, bytes, mode) of a NumPy array: height x width grey
    (bool: 1-bit), or height x width x 2, 3 or 4 (LA, RGB, RGBA; CMYK if
    mode says so)."""
    import numpy
    if array.ndim == 2 and (array.dtype == numpy.bool_ or mode == "1"):
        bits = numpy.packbits(numpy.asarray(array, dtype=bool), axis=1)
        return array.shape[1], array.shape[0], bits.tobytes(), "1"
    array = numpy.ascontiguousarray(array, dtype=numpy.uint8)
    if array.ndim == 2:
        return array.shape[1], array.shape[0], array.tobytes(), mode or "L"
    modes = {2: "LA", 3: "RGB", 4: mode if mode == "CMYK" else "RGBA"}
    if array.ndim == 3 and array.shape[2] in modes:
        return array.shape[1], array.shape[0], array.tobytes(), mode or modes[array.shape[2]]
    raise ValueError("an array to save is height x width (grey, or bool for 1-bit) or height x width x 2, 3 or 4")


def _pixels_of(picture, height, data, mode):
    """(width, height, bytes, mode) of a Picture, a NumPy array, or the
    width, height, bytes and mode given apart."""
    if isinstance(picture, int):
        return picture, height, bytes(data), mode or "L"
    if isinstance(picture, Picture):
        return picture.width, picture.height, bytes(picture), mode or picture.mode
    if getattr(picture, "shape", None) is not None:
        return _array_pixels(picture, mode)
    raise TypeError("save takes a Picture, a NumPy array, or width, height and bytes")


def _colour(value):
    """0xRRGGBB of "#RRGGBB", "#RGB", "white", "black", (r, g, b) or an int,
    for the writer's options of a JPEG embedded as it is."""
    if isinstance(value, int):
        return value
    if isinstance(value, (tuple, list)) and len(value) == 3:
        return (int(value[0]) << 16) | (int(value[1]) << 8) | int(value[2])
    names = {"white": 0xFFFFFF, "black": 0}
    if value in names:
        return names[value]
    text = str(value)
    if text.startswith("#") and len(text) in (4, 7):
        digits = text[1:] if len(text) == 7 else "".join(c * 2 for c in text[1:])
        try:
            return int(digits, 16)
        except ValueError:
            pass
    raise ValueError(f"background {value!r} is not white, black, #RRGGBB, #RGB or (r, g, b)")


def _jpeg_options(options, jpeg):
    """The EPS writer's own record, for pixels whose JPEG file is embedded as
    it is (the one case a request does not carry)."""
    record = _library.EpsOptions()
    library().qveps_eps_options_init(ctypes.byref(record))
    if options.get("eps_level") is not None:
        record.level = int(options["eps_level"])
    record.preview = _library.PREVIEWS.get(options.get("preview"), -1)
    density = options.get("density")
    if density is not None:
        x, y = density if isinstance(density, (tuple, list)) else (density, density)
        record.x_density, record.y_density = float(x), float(y)
    if options.get("background") is not None:
        record.background = _colour(options["background"])
    if options.get("title") is not None:
        record.title = os.fsencode(options["title"])
    record.jpeg, record.jpeg_size = bytes(jpeg), len(jpeg)
    return record


def save(target, picture, height=None, data=None, mode=None, *, jpeg=None, **options) -> None:
    """Writes the picture as EPS (or the kind to= or the name says) to a path
    or a binary file object, as it is: a Picture, a NumPy array, or width,
    height, bytes and mode ("1", "L", "LA", "RGB", "RGBA", "CMYK", as PIL
    names them). Options as qveps convert takes them: eps_level 1 (hex
    samples, the default), 2 (RunLength) or 3 (Flate); preview "tiff" or
    "epsi"; density (dpi=, as PIL calls it), a number or (x, y), sizes it on
    the page (default: a Picture's own, else 96); background, what
    transparency is laid on (white); title, its %%Title; jpeg, the JPEG file
    the pixels came from, embedded as it is at level 2 or 3. A grey picture
    given none of these is the filter's own 8-bit grey EPS. The file is made
    aside and put in place whole."""
    width, height, pixels, mode = _pixels_of(picture, height, data, mode)
    if mode not in _library.SAVE_FORMATS:
        raise ValueError('mode is "1", "L", "LA", "RGB", "RGBA" or "CMYK"')
    needed = _row_bytes(width, mode) * height if width > 0 and height and height > 0 else -1
    if width <= 0 or height <= 0 or len(pixels) != needed:
        raise ValueError(f"{width} x {height} {mode} pixels take {max(needed, 0)} bytes, not {len(pixels)}")
    options = dict(options)
    if "dpi" in options:
        options.setdefault("density", options.pop("dpi"))
    if options.get("density") is None and isinstance(picture, Picture) and mode != "L":
        options["density"] = picture.dpi
    if hasattr(target, "write"):
        import tempfile
        name = getattr(target, "name", None)
        if options.get("title") is None and isinstance(name, str) and (mode != "L" or any(
                options.get(k) is not None for k in ("eps_level", "preview", "density", "background"))):
            options["title"] = os.path.basename(name)
        with tempfile.TemporaryDirectory(prefix="qveps-") as scratch:
            path = os.path.join(scratch, "picture.eps")
            save(path, width, height, pixels, mode, jpeg=jpeg, **options)
            with open(path, "rb") as written:
                target.write(written.read())
        return
    with Context(options, os.fspath(target)) as c:
        if jpeg is not None:
            record = _jpeg_options(options, jpeg)
            c.check(c.lib.qveps_write_eps(c.ctx, path_bytes(target), pixels, 0, width, height,
                                          _library.SAVE_FORMATS[mode], ctypes.byref(record)))
        else:
            c.check(c.lib.qveps_convert_pixels(c.ctx, c.request.handle, path_bytes(target), pixels, 0, width, height,
                                               _library.SAVE_FORMATS[mode]))
        c.warn()


def convert(source: Source, target=None, **options) -> Result:
    """Converts a file as `qveps convert` does, by the target's extension or
    to=FORMAT; the target is a path, a binary file object, or None for the
    output's bytes in the Result's `data`. Raises qveps.Error when the
    conversion fails; its warnings are QvepsWarnings."""
    result = convert_file(source, target, options)
    warn_of(result)
    return result


def _progress_bar():
    """A bar on standard error, where that is a terminal."""
    if not sys.stderr.isatty():
        return None

    def show(done, total):
        filled = 30 * done // total
        sys.stderr.write(f"\rqveps: converting [{'#' * filled}{'.' * (30 - filled)}] {done}/{total}")
        if done == total:
            sys.stderr.write("\n")
        sys.stderr.flush()

    return show


def convert_many(inputs, output_dir, workers: typing.Optional[int] = None, **options) -> typing.List[Result]:
    """Converts each input into output_dir as `qveps convert IN... -o DIR`
    does, `workers` at a time in processes of their own (default: one per
    processor). One Result an input, in the inputs' order; a file that fails
    is a Result with its error, never an exception."""
    return convert_paths(list(inputs), output_dir, workers, options, _progress_bar())


def options() -> typing.Dict[str, dict]:
    """Every option the functions take, by keyword: the library's table
    (its help, how its value is written, whether only the program takes
    it)."""
    return {row["name"].replace("-", "_"): dict(row) for row in option_rows()}


def version() -> str:
    """libqveps's version, "0.1.0"."""
    return library().qveps_version().decode()
