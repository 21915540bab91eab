"""Encapsulated PostScript files described, loaded, saved and converted
through the qveps filter: plain Python over libqveps (ctypes, no compiled
extension) and the qveps program.

    import qveps
    info = qveps.describe("figure.eps")           # the facts of `qveps info --json`
    picture = qveps.load("figure.eps", mode="L")  # or mode="RGB"
    picture.size, picture.mode, picture.dpi      # a Picture is a bytearray of its pixels
    picture.array                                # a writable NumPy view, when NumPy is installed
    qveps.save("copy.eps", picture)              # colour kept; eps_level=3, preview="tiff", dpi=300 ...
    qveps.convert("figure.eps", "figure.png", density=300)
    results = qveps.convert_many(["a.eps", "b.eps"], "png/", to="png")

Sources are paths (str, bytes, os.PathLike), bytes of a file (bytes that
begin as a file qveps reads does, or any bytearray or memoryview), or binary
file objects. Options of describe and load: skip_postscript, density (a
number or (x, y)), width, height, fit, antialias, page, transparent, cmyk,
max_pixels, time_limit, read_buffer_size, require_isolation, plugin_dir;
convert and convert_many take every option of `qveps convert` by its name
(density=300, png_level=9, to="pgm", strict=True, ...). Failures raise
qveps.Error, an OSError; results not quite as asked warn with
qveps.QvepsWarning. The library is found from QVEPS_LIBRARY, else beside
the installed module, else on the system's library path; the program from
QVEPS_PROGRAM, else beside the installed module, else on PATH.
"""

import ctypes
import os
import sys
import typing
import warnings

from ._library import Context, Document, Error, FORMATS, Info, QvepsWarning, library, path_bytes
from ._program import Result, convert_file, convert_paths, warn_of
from . import _library

__all__ = ["Error", "QvepsWarning", "Picture", "Result", "describe", "load", "save", "convert", "convert_many",
           "version"]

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


def _previews(lib, bits):
    names = (lib.qveps_preview_name(1 << i) for i in range(32) if bits & (1 << i))
    return [name.decode() for name in names if name is not None]


def _text(value):
    return value.decode("utf-8", "replace") if value is not None else None


def _comment(value):
    """A document comment as info --json gives it: its bytes, or None."""
    return value.decode("utf-8", "surrogateescape") if value else None


def _facts(c, source):
    info = Info()
    c.check(c.lib.qveps_describe(c.ctx, ctypes.byref(info)))
    document = Document(size=ctypes.sizeof(Document))
    c.check(c.lib.qveps_describe_document(c.ctx, ctypes.byref(document)))
    return info, {
        "file": os.fsdecode(c.filename) if c.filename is not None else None,
        "format": {"name": _text(info.format_name), "code": info.format},
        "width": info.width,
        "height": info.height,
        "bits_per_pixel": info.bits_per_pixel,
        "color_model": _text(info.color_model),
        "image_size": info.image_size,
        "compression": _text(info.compression) or None,
        "bounding_box": list(info.bounding_box) if info.has_bounding_box else None,
        "resolution": list(info.resolution) if info.has_resolution else None,
        "described_from": _text(info.described_from),
        "previews": _previews(c.lib, info.previews),
        "source_color_model": _comment(document.source_color_model),
        "creator": _comment(document.creator),
        "title": _comment(document.title),
        "creation_date": _comment(document.creation_date),
        "for": _comment(document.for_whom),
        "language_level": document.language_level or None,
        "pages": document.pages if document.pages >= 0 else None,
        "document_data": _comment(document.document_data),
        "warnings": c.warnings(),
    }


def describe(source: Source, **options) -> dict:
    """The file's facts, as the JSON lines of `qveps info --json` give them."""
    with Context(options) as c:
        c.open(source)
        _, facts = _facts(c, source)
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


def load(source: Source, mode: typing.Optional[str] = None, **options) -> Picture:
    """The picture as grey ("L"), red, green and blue ("RGB") or CMYK inks
    ("CMYK") pixels, or grey or RGB with alpha ("LA", "RGBA": opaque unless
    transparent=True leaves what PostScript does not paint transparent);
    PostScript is drawn in inks for CMYK unless cmyk=False. With no mode,
    grey, and a QvepsWarning ("made_grey") where the file is in colour.
    Options of drawing: density (a number or (x, y)), width, height, fit,
    antialias, page, transparent, cmyk."""
    asked = mode is not None
    mode = mode if asked else "L"
    if mode not in FORMATS:
        raise ValueError('mode is "L", "LA", "RGB", "RGBA" or "CMYK"')
    options = dict(options)
    options.setdefault("cmyk", mode == "CMYK")
    with Context(options) as c:
        c.open(source)
        info, facts = _facts(c, source)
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
    """0xRRGGBB of "#RRGGBB", "#RGB", "white", "black", (r, g, b) or an int."""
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


def _eps_options(eps_level, preview, dpi, background, title, jpeg):
    """The writer's options, or None where none was asked."""
    if all(value is None for value in (eps_level, preview, dpi, background, title, jpeg)):
        return None
    options = _library.EpsOptions()
    library().qveps_eps_options_init(ctypes.byref(options))
    if eps_level is not None:
        options.level = int(eps_level)
    if preview not in _library.PREVIEWS:
        raise ValueError('preview is "tiff", "epsi" or None')
    options.preview = _library.PREVIEWS[preview]
    if dpi is not None:
        x, y = dpi if isinstance(dpi, (tuple, list)) else (dpi, dpi)
        options.x_density, options.y_density = float(x), float(y)
    if background is not None:
        options.background = _colour(background)
    if title is not None:
        options.title = os.fsencode(title)
    if jpeg is not None:
        options.jpeg, options.jpeg_size = bytes(jpeg), len(jpeg)
    return options


def save(target, picture, height=None, data=None, mode=None, *, eps_level=None, preview=None, dpi=None,
         background=None, title=None, jpeg=None, **options) -> None:
    """Writes the picture as EPS to a path or a binary file object, as it
    is: a Picture, a NumPy array, or width, height, bytes and mode ("1",
    "L", "LA", "RGB", "RGBA", "CMYK", as PIL names them). eps_level 1 (hex
    samples, the default), 2 (RunLength) or 3 (Flate); preview "tiff" or
    "epsi"; dpi, a number or (x, y), sizes it on the page (default 96);
    background, what transparency is laid on (white); title, its %%Title;
    jpeg, the JPEG file the pixels came from, embedded as it is at level 2
    or 3. A grey picture given none of these is the filter's own 8-bit grey
    EPS. The file is made aside and put in place whole."""
    width, height, pixels, mode = _pixels_of(picture, height, data, mode)
    if mode not in _library.SAVE_FORMATS:
        raise ValueError('mode is "1", "L", "LA", "RGB", "RGBA" or "CMYK"')
    needed = _row_bytes(width, mode) * height if width > 0 and height and height > 0 else -1
    if width <= 0 or height <= 0 or len(pixels) != needed:
        raise ValueError(f"{width} x {height} {mode} pixels take {max(needed, 0)} bytes, not {len(pixels)}")
    if dpi is None and isinstance(picture, Picture) and mode != "L":
        dpi = picture.dpi
    if hasattr(target, "write"):
        import tempfile
        name = getattr(target, "name", None)
        asked = mode != "L" or any(value is not None for value in (eps_level, preview, dpi, background, jpeg))
        if title is None and asked and isinstance(name, str):
            title = os.path.basename(name)
        with tempfile.TemporaryDirectory(prefix="qveps-") as scratch:
            path = os.path.join(scratch, "picture.eps")
            save(path, width, height, pixels, mode, eps_level=eps_level, preview=preview, dpi=dpi,
                 background=background, title=title, jpeg=jpeg, **options)
            with open(path, "rb") as written:
                target.write(written.read())
        return
    eps = _eps_options(eps_level, preview, dpi, background, title, jpeg)
    with Context(options, os.fspath(target)) as c:
        c.check(c.lib.qveps_write_eps(c.ctx, path_bytes(target), pixels, 0, width, height,
                                      _library.SAVE_FORMATS[mode], ctypes.byref(eps) if eps is not None else None))
        c.warn()


def convert(source: Source, target=None, **options) -> Result:
    """Converts a file as `qveps convert` does, by the target's extension or
    to=FORMAT; the target is a path, a binary file object, or None for the
    output's bytes in the Result's `data`. Raises qveps.Error when the
    conversion fails; its warnings are QvepsWarnings."""
    result = convert_file(source, target, options)
    if not result.ok:
        raise Error(result.error or "the conversion failed", 1, error_kind=result.error_kind or "failed",
                    filename=os.fsdecode(source) if isinstance(source, (str, os.PathLike)) else None)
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


def version() -> str:
    """libqveps's version, "0.1.0"."""
    return library().qveps_version().decode()
