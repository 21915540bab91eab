"""Encapsulated PostScript files described, loaded, saved and converted
through the qveps filter: plain Python over libqveps (ctypes, no compiled
extension).

    import qveps
    info = qveps.describe("figure.eps")           # the facts of `qveps info --json`
    picture = qveps.load("figure.eps", mode="L")  # or "RGB", "1", "LA", "RGBA", "CMYK"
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
qveps.Error, an OSError (a file that cannot be opened also the
FileNotFoundError, PermissionError or IsADirectoryError open() raises, a
call refused as a whole also a ValueError); results not quite as asked warn
with qveps.QvepsWarning. The library is found from QVEPS_LIBRARY, else beside
the installed module, else on the system's library path; the program (for
convert_many) from QVEPS_PROGRAM, else beside the installed module, else on
PATH.
"""

import copy
import ctypes
import json
import os
import pickle
import re
import sys
import typing
import warnings

from ._library import (ConversionResult, Context, Error, FORMATS, Info, IsDirectoryError, NoAccessError,
                       NoSuchFileError, NotDirectoryError, QvepsWarning, UsageError, library, option_rows, path_bytes)
from ._program import Result, convert_file, convert_paths, warn_of
from . import _library

__all__ = ["Error", "NoSuchFileError", "NoAccessError", "IsDirectoryError", "NotDirectoryError", "UsageError",
           "QvepsWarning", "Picture", "Result", "describe", "load", "save", "convert", "convert_many", "options",
           "version", "__version__"]

# The library's version, which this module is released with (a test holds
# the two, and the wheel's, the same).
__version__ = "0.1.0"

Source = typing.Union[str, bytes, os.PathLike, bytearray, memoryview, typing.BinaryIO]

# Bytes a pixel of each mode ("1": one a pixel, 0 or 1, as NumPy's bool).
_CHANNELS = {"1": 1, "L": 1, "LA": 2, "RGB": 3, "RGBA": 4, "CMYK": 4}


class Picture(bytearray):
    """A loaded picture: its pixels as a bytearray (rows top first, packed;
    one byte a pixel for mode "L", and for "1": 0 black, 1 white, as NumPy's
    bool; two for "LA", three for "RGB", four for "RGBA" and "CMYK"), with
    .width, .height, .size, .mode, .dpi (pixels per inch, or None) and .info
    (the file's facts, as describe gives them). .data is the picture itself;
    .array a writable NumPy array over the same bytes, height x width (x
    channels), bool for "1" (None without NumPy). __array_interface__ gives
    that shape to whatever reads it (PIL's Image.fromarray); from Python 3.12
    the picture's buffer has it too, so that numpy.asarray(picture) is that
    array (before 3.12 NumPy reads a bytearray's buffer, which is flat, ahead
    of any interface: use .array). Pictures pickle and copy (copy.copy,
    copy.deepcopy, .copy()) with their size, mode, dpi and info."""

    def __init__(self, width: int, height: int, mode: str, data=None, dpi=None, info=None):
        if mode not in _CHANNELS:
            raise ValueError(f"a picture's mode is one of {', '.join(_CHANNELS)}, not {mode!r}")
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
    def shape(self) -> typing.Tuple[int, ...]:
        """(height, width), or (height, width, channels), as NumPy has it."""
        channels = _CHANNELS[self.mode]
        return (self.height, self.width) if channels == 1 else (self.height, self.width, channels)

    @property
    def array(self):
        try:
            import numpy
        except ImportError:
            return None
        dtype = numpy.bool_ if self.mode == "1" else numpy.uint8
        return numpy.frombuffer(memoryview(self).cast("B"), dtype=dtype).reshape(self.shape)

    @property
    def __array_interface__(self):
        # The data is a view of the picture's own bytes, which keeps the
        # picture from being resized under an array made of it. With the
        # strides given, PIL's Image.fromarray copies through tobytes() (it
        # takes no writable buffer).
        shape = self.shape
        strides = (shape[1] * _CHANNELS[self.mode], _CHANNELS[self.mode]) + ((1,) if len(shape) == 3 else ())
        return {"version": 3, "shape": shape, "typestr": "|b1" if self.mode == "1" else "|u1", "strides": strides,
                "data": memoryview(self).cast("B")}

    def tobytes(self) -> bytes:
        """The picture's bytes, as NumPy's tobytes() gives an array's (for
        "1" one a pixel; save takes them packed, as PIL's tobytes() gives)."""
        return bytes(self)

    if sys.version_info >= (3, 12):
        def __buffer__(self, flags):
            # The bytes with the picture's shape (PEP 688): NumPy, memoryview
            # and every reader of buffers see height x width (x channels).
            return bytearray.__buffer__(self, flags).cast("?" if self.mode == "1" else "B", self.shape)

    def __reduce_ex__(self, protocol):
        # Pickle 5 (Dask's) hands the bytes over as they lie, without a copy.
        # (Through a flat view: a PickleBuffer of a class with a __buffer__ of
        # its own cannot be read back in Python 3.12 and 3.13.)
        data = pickle.PickleBuffer(memoryview(self).cast("B")) if protocol >= 5 else bytes(self)
        return (type(self), (self.width, self.height, self.mode, data), dict(self.__dict__))

    def copy(self) -> "Picture":
        """A picture of its own with the same pixels, size, mode, dpi and info."""
        return copy.copy(self)

    def __repr__(self):
        return f"qveps.Picture({self.width} x {self.height}, {self.mode})"


# The document comments describe gives as text: the file has them as
# PostScript strings, escapes and all.
_DOCUMENT_TEXT = ("title", "creator", "for", "creation_date")
_ESCAPED = re.compile(rb"\\([0-7]{1,3}|[nrtbf\\()])")
_ESCAPE_BYTES = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"b": b"\b", b"f": b"\f", b"\\": b"\\", b"(": b"(",
                 b")": b")"}


def postscript_text(value):
    """A document comment as text: PostScript's string escapes (\\ddd in
    octal, \\n, \\r, \\t, \\b, \\f, \\\\, \\( and \\)) made the bytes they
    stand for, then read as UTF-8, bytes that are not UTF-8 kept as
    surrogates (surrogateescape, as os.fsdecode keeps them). A backslash
    before anything else is kept as it is, for a comment that is not a
    string (a path of Windows')."""
    if not isinstance(value, str) or "\\" not in value:
        return value
    raw = value.encode("utf-8", "surrogateescape")

    def byte(match):
        said = match.group(1)
        return bytes([int(said, 8) & 0xFF]) if said[:1].isdigit() else _ESCAPE_BYTES[said]

    return _ESCAPED.sub(byte, raw).decode("utf-8", "surrogateescape")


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
    for key in _DOCUMENT_TEXT:
        if key in facts:
            facts[key] = postscript_text(facts[key])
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
_SPACE_OF_MODE = {"1": "gray", "L": "gray", "LA": "gray", "RGB": "rgb", "RGBA": "rgb", "CMYK": "cmyk"}
# Grey 128 and above is white in a picture loaded as "1".
_THRESHOLD = 128
_BILEVEL = bytes(0 if grey < _THRESHOLD else 1 for grey in range(256))


def _mode_and_space(mode, options):
    """The mode asked, or the one the colour space asks, and the colour space
    PostScript is drawn in for it; a mode and a colour space that ask for
    different pictures are a ValueError."""
    if mode is not None and mode not in _SPACE_OF_MODE:
        raise ValueError('mode is "1", "L", "LA", "RGB", "RGBA" or "CMYK"')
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
    background="none" leaves what PostScript does not paint transparent),
    or black and white ("1": grey 128 and above white, so that a bilevel
    file comes back with its own bits, one byte a pixel, 0 or 1);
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
        # "1" is decoded as grey, one byte a pixel, then thresholded in place.
        decoded = FORMATS["L" if mode == "1" else mode]
        size = ctypes.c_size_t(0)
        c.check(c.lib.qveps_decoded_image_size(c.ctx, decoded, ctypes.byref(size)))
        picture = _new_picture(info, mode, facts, c.filename)
        # The library writes straight into the picture's own bytes.
        pixels = (ctypes.c_char * len(picture)).from_buffer(picture)
        try:
            c.check(c.lib.qveps_decode_image(c.ctx, pixels, len(picture), decoded, 0))
        finally:
            del pixels
        if mode == "1":
            picture[:] = picture.translate(_BILEVEL)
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


def _packed_bits(pixels, width, height):
    """One byte a pixel (0 black, anything else white) as the rows of bits
    save takes for "1": 8 pixels a byte, the first in the high bit."""
    digits = bytes(pixels).translate(b"0" + b"1" * 255)
    row = (width + 7) // 8
    pad = b"0" * (row * 8 - width)
    return b"".join(int(digits[y * width:(y + 1) * width] + pad, 2).to_bytes(row, "big") for y in range(height))


def _eight_bits(array, numpy):
    """The array as bytes of samples: uint8 as it is, uint16 scaled to 8 bits
    (rounded, 65535 is 255); every other type refused, naming it, rather
    than wrapped or cut (0.5 is no grey, 1000 no 232)."""
    dtype = array.dtype
    if dtype == numpy.uint8:
        return array
    if dtype.kind == "u" and dtype.itemsize == 2:
        return ((array.astype(numpy.uint32) * 255 + 32767) // 65535).astype(numpy.uint8)
    raise TypeError(f"save takes arrays of uint8 samples (uint16 ones are scaled to 8 bits, bool is 1-bit), not "
                    f"{dtype}: scale and convert it first, e.g. (array * 255).round().astype(numpy.uint8) for "
                    "floats from 0 to 1, or numpy.clip(array, 0, 255).astype(numpy.uint8)")


def _array_pixels(array, mode):
    """(width, height, bytes, mode) of a NumPy array: height x width grey
    (bool: 1-bit), or height x width x 2, 3 or 4 (LA, RGB, RGBA; CMYK if
    mode says so)."""
    import numpy
    array = numpy.asarray(array)
    if array.ndim == 2 and (array.dtype == numpy.bool_ or mode == "1"):
        if array.dtype != numpy.bool_:
            _eight_bits(array, numpy)  # types that mean no level are refused
        bits = numpy.packbits(numpy.asarray(array, dtype=bool), axis=1)
        return array.shape[1], array.shape[0], bits.tobytes(), "1"
    if array.dtype == numpy.bool_:
        raise TypeError("a bool array to save is height x width, 1-bit")
    array = numpy.ascontiguousarray(_eight_bits(array, numpy))
    if array.ndim == 2:
        return array.shape[1], array.shape[0], array.tobytes(), mode or "L"
    modes = {2: "LA", 3: "RGB", 4: mode if mode == "CMYK" else "RGBA"}
    if array.ndim == 3 and array.shape[2] in modes:
        return array.shape[1], array.shape[0], array.tobytes(), mode or modes[array.shape[2]]
    raise ValueError("an array to save is height x width (grey, or bool for 1-bit) or height x width x 2, 3 or 4")


def _byte_data(data):
    """Bytes given apart: bytes, a bytearray, or a buffer of single bytes; a
    buffer of wider items (a NumPy array of float or uint16, an
    array.array('H')) is refused, naming its type, rather than read as its
    bytes."""
    if isinstance(data, (bytes, bytearray)):
        return bytes(data)
    if getattr(data, "shape", None) is not None and getattr(data, "dtype", None) is not None \
            and getattr(data.dtype, "itemsize", 1) != 1:
        raise TypeError(f"save takes the pixels' bytes, not an array of {data.dtype}; give the array itself")
    view = memoryview(data)
    if view.itemsize != 1:
        raise TypeError(f"save takes the pixels' bytes, not items of {view.itemsize} bytes (format {view.format!r})")
    return view.tobytes()


def _pixels_of(picture, height, data, mode):
    """(width, height, bytes, mode) of a Picture, a NumPy array, or the
    width, height, bytes and mode given apart."""
    if isinstance(picture, int):
        return picture, height, _byte_data(data), mode or "L"
    if isinstance(picture, Picture):
        if picture.mode == "1":
            return picture.width, picture.height, _packed_bits(picture, picture.width, picture.height), "1"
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
    names them; "1" packed 8 pixels a byte, as PIL's tobytes() gives it).
    An array is of uint8 samples, or bool for 1-bit; uint16 samples are
    scaled to 8 bits (65535 is 255); any other type (float, int64, ...) is
    a TypeError naming it, never wrapped or cut. Options as qveps convert
    takes them: eps_level 1 (hex samples, the default), 2 (RunLength or LZW) or 3
    (Flate); preview "tiff" or "epsi"; density (dpi=, as PIL calls it), a
    number or (x, y), sizes it on the page (default: a Picture's own dpi, in
    every mode, else 96); background, what transparency is laid on (white);
    title, its %%Title; jpeg, the JPEG file the pixels came from, embedded
    as it is at level 2 or 3. A grey picture given none of these (bytes, an
    array, or a Picture with no dpi) is the filter's own 8-bit grey EPS,
    which has no resolution of its own (it reads back at 96). The file is
    made aside and put in place whole."""
    width, height, pixels, mode = _pixels_of(picture, height, data, mode)
    if mode not in _library.SAVE_FORMATS:
        raise ValueError('mode is "1", "L", "LA", "RGB", "RGBA" or "CMYK"')
    needed = _row_bytes(width, mode) * height if width > 0 and height and height > 0 else -1
    if width <= 0 or height <= 0 or len(pixels) != needed:
        raise ValueError(f"{width} x {height} {mode} pixels take {max(needed, 0)} bytes, not {len(pixels)}")
    options = dict(options)
    if "dpi" in options:
        options.setdefault("density", options.pop("dpi"))
    # A Picture keeps its size on the page: its dpi, in every mode (grey too,
    # which is then the library's writer's, not the filter's, which has none).
    if options.get("density") is None and isinstance(picture, Picture) and picture.dpi is not None:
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


def _pickled_by_distributed() -> bool:
    """Has dask.distributed send Pictures by pickle, whole (size, mode, dpi,
    info), rather than as the bytearray its serializer of bytearrays would
    make of one. Done when this module is imported into a process that has
    distributed (a worker always has), and by qveps.dask."""
    serialize = sys.modules.get("distributed.protocol.serialize")
    if serialize is None:
        return False

    def by_pickle(picture):
        raise NotImplementedError("a qveps.Picture is pickled, its size, mode, dpi and info with it")

    serialize.dask_serialize.register(Picture, by_pickle)
    return True


_pickled_by_distributed()


def version() -> str:
    """libqveps's version, "0.1.0"."""
    return library().qveps_version().decode()
