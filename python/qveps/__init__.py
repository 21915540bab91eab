"""Encapsulated PostScript files described, loaded and saved through the qveps
filter: a thin ctypes layer over libqveps (qveps.h), no compiled extension.

    import qveps
    info = qveps.describe("figure.eps")          # the facts of `qveps info --json`
    picture = qveps.load("figure.eps", mode="L")  # or mode="RGB"
    picture.width, picture.height, picture.mode, picture.data   # bytes, rows top first
    picture.array                                 # a NumPy array, when NumPy is installed
    qveps.save("copy.eps", picture.width, picture.height, picture.data)

Options of describe and load: skip_postscript, density, max_pixels, time_limit,
read_buffer_size, require_isolation. Failures raise qveps.Error, which carries
the library's status (.status, .code) and the filter's (.filter_status).
The library is found from QVEPS_LIBRARY, else beside the installed module,
else on the system's library path.
"""

import ctypes
import ctypes.util
import os
import warnings as _warnings

__all__ = ["Error", "QvepsWarning", "Picture", "describe", "load", "save", "version"]

_FMT = {"L": 1, "RGB": 2}
_OPTIONS = {"read_buffer_size": 1, "skip_postscript": 2, "density": 3, "max_pixels": 4, "time_limit": 5,
            "require_isolation": 6}


class Error(Exception):
    """A failure of libqveps: the words say why; .status is the library's status
    name ("EFORMAT", "EREAD", ...), .code its number, .filter_status the filter's
    own status code (1 when the filter gave none)."""

    def __init__(self, message, code, filter_status=1, error_kind="failed"):
        super().__init__(message)
        self.code = code
        self.status = _lib().qveps_status_name(code).decode() or str(code)
        self.filter_status = filter_status
        self.error_kind = error_kind


class QvepsWarning(UserWarning):
    """A result that is not quite what was asked: a picture drawn from a
    preview instead of its PostScript, pages beyond the first not drawn, an
    option that could not apply. .kind names it as `info --json` does."""

    def __init__(self, message, kind):
        super().__init__(message)
        self.kind = kind


class Picture:
    """A loaded picture: width, height, mode ("L" or "RGB"), data (bytes, rows
    top first, packed) and array (a NumPy array of height x width, or
    height x width x 3, when NumPy is installed; else None)."""

    def __init__(self, width, height, mode, data):
        self.width, self.height, self.mode, self.data = width, height, mode, data
        self.array = _as_array(self)

    def __repr__(self):
        return f"qveps.Picture({self.width} x {self.height}, {self.mode})"


def _as_array(picture):
    try:
        import numpy
    except ImportError:
        return None
    shape = (picture.height, picture.width) if picture.mode == "L" else (picture.height, picture.width, 3)
    return numpy.frombuffer(picture.data, dtype=numpy.uint8).reshape(shape)


class _Info(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("format_name", ctypes.c_char_p),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("color_model", ctypes.c_char_p), ("image_size", ctypes.c_uint64),
                ("compression", ctypes.c_char_p),
                ("has_bounding_box", ctypes.c_int), ("bounding_box", ctypes.c_double * 4),
                ("has_resolution", ctypes.c_int), ("resolution", ctypes.c_double * 2),
                ("described_from", ctypes.c_char_p), ("previews", ctypes.c_uint)]


class _Document(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("creator", ctypes.c_char_p), ("title", ctypes.c_char_p),
                ("creation_date", ctypes.c_char_p), ("for_whom", ctypes.c_char_p),
                ("language_level", ctypes.c_int), ("pages", ctypes.c_int), ("document_data", ctypes.c_char_p),
                ("source_color_model", ctypes.c_char_p)]


_library = None


def _find_library():
    explicit = os.environ.get("QVEPS_LIBRARY")
    if explicit:
        return explicit
    try:
        from . import _installed
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _installed.LIBRARY)
        if os.path.exists(beside):
            return beside
    except ImportError:
        pass
    return ctypes.util.find_library("qveps") or "libqveps.so.1"


def _lib():
    global _library
    if _library is not None:
        return _library
    lib = ctypes.CDLL(_find_library())
    ctx = ctypes.c_void_p
    signatures = {
        "qveps_ctx_new": ([], ctx),
        "qveps_ctx_free": ([ctx], None),
        "qveps_strerror": ([ctypes.c_int], ctypes.c_char_p),
        "qveps_status_name": ([ctypes.c_int], ctypes.c_char_p),
        "qveps_preview_name": ([ctypes.c_uint], ctypes.c_char_p),
        "qveps_last_error": ([ctx], ctypes.c_char_p),
        "qveps_filter_status": ([ctx], ctypes.c_int32),
        "qveps_error_kind": ([ctx], ctypes.c_char_p),
        "qveps_warning_count": ([ctx], ctypes.c_size_t),
        "qveps_warning": ([ctx, ctypes.c_size_t], ctypes.c_char_p),
        "qveps_warning_kind": ([ctx, ctypes.c_size_t], ctypes.c_char_p),
        "qveps_describe_document": ([ctx, ctypes.POINTER(_Document)], ctypes.c_int),
        "qveps_version": ([], ctypes.c_char_p),
        "qveps_set_option": ([ctx, ctypes.c_int, ctypes.c_uint64], ctypes.c_int),
        "qveps_set_plugin_dir": ([ctx, ctypes.c_char_p], ctypes.c_int),
        "qveps_open_file": ([ctx, ctypes.c_char_p], ctypes.c_int),
        "qveps_describe": ([ctx, ctypes.POINTER(_Info)], ctypes.c_int),
        "qveps_decoded_image_size": ([ctx, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)], ctypes.c_int),
        "qveps_decode_image": ([ctx, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int], ctypes.c_int),
        "qveps_encode_file": ([ctx, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32,
                               ctypes.c_uint32, ctypes.c_int], ctypes.c_int),
    }
    for name, (arguments, result) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = arguments
        function.restype = result
    _library = lib
    return lib


class _Context:
    """One libqveps context, with the options given; freed on leaving."""

    def __init__(self, options):
        lib = _lib()
        self.lib, self.ctx = lib, lib.qveps_ctx_new()
        if not self.ctx:
            raise Error("libqveps could not make a context", 2)
        try:
            self._apply(dict(options))
        except BaseException:
            self.close()
            raise

    def _apply(self, options):
        plugin_dir = options.pop("plugin_dir", None)
        if plugin_dir is not None:
            self.check(self.lib.qveps_set_plugin_dir(self.ctx, _path_bytes(plugin_dir)))
        for name, value in options.items():
            if name not in _OPTIONS:
                raise TypeError(f"no option {name!r}")
            self.check(self.lib.qveps_set_option(self.ctx, _OPTIONS[name], int(value)))

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        """Frees the context; a second call does nothing."""
        ctx, self.ctx = self.ctx, None
        if ctx:
            self.lib.qveps_ctx_free(ctx)

    def check(self, status):
        if status != 0:
            words = self.lib.qveps_last_error(self.ctx).decode("utf-8", "replace")
            raise Error(words or self.lib.qveps_strerror(status).decode(), status,
                        self.lib.qveps_filter_status(self.ctx), self.lib.qveps_error_kind(self.ctx).decode())

    def warnings(self):
        """The warnings since the file was opened, as info --json lists them."""
        found = []
        for i in range(self.lib.qveps_warning_count(self.ctx)):
            found.append({"kind": self.lib.qveps_warning_kind(self.ctx, i).decode(),
                          "message": self.lib.qveps_warning(self.ctx, i).decode("utf-8", "surrogateescape")})
        return found

    def warn(self):
        for warning in self.warnings():
            _warnings.warn(QvepsWarning(warning["message"], warning["kind"]), stacklevel=3)

    def open(self, path):
        self.check(self.lib.qveps_open_file(self.ctx, _path_bytes(path)))


def _path_bytes(path):
    """The path as the library takes it; a NUL in it is refused, as open() refuses it."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


def _buffer(size):
    """Room for a decoded picture; a picture that does not fit memory is an Error."""
    try:
        return ctypes.create_string_buffer(max(size, 1))
    except (MemoryError, OverflowError) as error:
        raise Error(f"no memory for a picture of {size} bytes", 2) from error


def _previews(lib, bits):
    names = (lib.qveps_preview_name(1 << i) for i in range(32) if bits & (1 << i))
    return [name.decode() for name in names if name is not None]


def _text(value):
    return value.decode("utf-8", "replace") if value is not None else None


def _comment(value):
    """A document comment as info --json gives it: its bytes, or None."""
    return value.decode("utf-8", "surrogateescape") if value else None


def describe(path, **options):
    """The file's facts, as the JSON lines of `qveps info --json` give them."""
    with _Context(options) as c:
        c.open(path)
        info = _Info()
        c.check(c.lib.qveps_describe(c.ctx, ctypes.byref(info)))
        document = _Document(size=ctypes.sizeof(_Document))
        c.check(c.lib.qveps_describe_document(c.ctx, ctypes.byref(document)))
        c.warn()
        return {
            "file": os.fsdecode(path),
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


def load(path, mode="L", **options):
    """The picture, as grey ("L") or red, green and blue ("RGB") bytes."""
    if mode not in _FMT:
        raise ValueError('mode is "L" or "RGB"')
    with _Context(options) as c:
        c.open(path)
        info = _Info()
        c.check(c.lib.qveps_describe(c.ctx, ctypes.byref(info)))
        size = ctypes.c_size_t(0)
        c.check(c.lib.qveps_decoded_image_size(c.ctx, _FMT[mode], ctypes.byref(size)))
        buffer = _buffer(size.value)
        c.check(c.lib.qveps_decode_image(c.ctx, buffer, size.value, _FMT[mode], 0))
        c.warn()
        return Picture(info.width, info.height, mode, buffer.raw[:size.value])


def save(path, width, height, data, mode="L"):
    """Writes width x height pixels (bytes, rows top first, packed; "L" or
    "RGB", which is written as its luma) as an 8-bit grey EPS file."""
    if mode not in _FMT:
        raise ValueError('mode is "L" or "RGB"')
    data = bytes(data)
    channels = 1 if mode == "L" else 3
    if width <= 0 or height <= 0 or len(data) != width * height * channels:
        raise ValueError(f"{width} x {height} {mode} pixels take {width * height * channels} bytes, not {len(data)}")
    with _Context({}) as c:
        c.check(c.lib.qveps_encode_file(c.ctx, _path_bytes(path), data, 0, width, height, _FMT[mode]))


def version():
    """libqveps's version, "0.1.0"."""
    return _lib().qveps_version().decode()
