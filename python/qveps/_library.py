"""libqveps through ctypes: finding the library, its functions' signatures,
and a context that holds one file."""

import ctypes
import ctypes.util
import os
import warnings

__all__ = ["Error", "QvepsWarning", "Context", "library", "find_library"]


class Error(OSError):
    """A failure of qveps, an OSError: str() says why in words; .filename is
    the file it was about (None for bytes), .status the library's status name
    ("EFORMAT", "EREAD", ...), .code its number, .error_kind what kind of
    trouble ("not_eps", "damaged", "too_large", ... as `info --json` names
    them), .filter_status the filter's own status code (1 when it gave none)."""

    def __init__(self, message, code=0, filter_status=1, error_kind="failed", filename=None):
        super().__init__(message)
        self.strerror = message
        self.filename = filename
        self.code = code
        self.status = _status_name(code)
        self.filter_status = filter_status
        self.error_kind = error_kind

    def __str__(self):
        return self.strerror


class QvepsWarning(UserWarning):
    """A result that is not quite what was asked: a picture drawn from a
    preview instead of its PostScript, pages beyond the first not drawn, an
    option that could not apply, colour made grey. .kind names it as
    `info --json` does."""

    def __init__(self, message, kind="warning"):
        super().__init__(message)
        self.kind = kind


def _status_name(code):
    try:
        return library().qveps_status_name(code).decode() or str(code)
    except OSError:
        return str(code)


class Info(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int32), ("format_name", ctypes.c_char_p),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32), ("bits_per_pixel", ctypes.c_int32),
                ("color_model", ctypes.c_char_p), ("image_size", ctypes.c_uint64),
                ("compression", ctypes.c_char_p),
                ("has_bounding_box", ctypes.c_int), ("bounding_box", ctypes.c_double * 4),
                ("has_resolution", ctypes.c_int), ("resolution", ctypes.c_double * 2),
                ("described_from", ctypes.c_char_p), ("previews", ctypes.c_uint)]


class Document(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("creator", ctypes.c_char_p), ("title", ctypes.c_char_p),
                ("creation_date", ctypes.c_char_p), ("for_whom", ctypes.c_char_p),
                ("language_level", ctypes.c_int), ("pages", ctypes.c_int), ("document_data", ctypes.c_char_p),
                ("source_color_model", ctypes.c_char_p)]


class EpsOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("level", ctypes.c_int), ("preview", ctypes.c_int),
                ("x_density", ctypes.c_double), ("y_density", ctypes.c_double), ("background", ctypes.c_uint32),
                ("title", ctypes.c_char_p), ("jpeg", ctypes.c_char_p), ("jpeg_size", ctypes.c_size_t)]


OPTIONS = {"read_buffer_size": 1, "skip_postscript": 2, "density": 3, "max_pixels": 4, "time_limit": 5,
           "require_isolation": 6, "width": 8, "height": 9, "fit": 10, "antialias": 11, "page": 12,
           "transparent": 13, "cmyk": 14}
# What load gives, by PIL's names: grey, RGB, CMYK inks (0 no ink), and
# either with alpha (255 where the picture has none).
FORMATS = {"L": 1, "RGB": 2, "CMYK": 5, "LA": 6, "RGBA": 7}
# What save takes: PIL's names of the same layouts ("1" packs 8 pixels a
# byte, the first in the high bit, 1 white; CMYK's 0 is no ink).
SAVE_FORMATS = {"1": 4, "L": 1, "RGB": 2, "CMYK": 5, "LA": 6, "RGBA": 7}
PREVIEWS = {None: 0, "none": 0, "tiff": 1, "epsi": 4}

_library = None


def _installed(name):
    """A path the installation recorded beside the module (cmake --install or pip)."""
    try:
        from . import _installed as recorded
    except ImportError:
        return None
    found = getattr(recorded, name, None)
    if not found:
        return None
    candidates = found if isinstance(found, (list, tuple)) else [found]
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [os.path.normpath(os.path.join(here, candidate)) for candidate in candidates]
    # Of a source tree's builds, the one made last.
    existing = [path for path in paths if os.path.exists(path)]
    return max(existing, key=os.path.getmtime) if existing else None


def find_library():
    """libqveps: QVEPS_LIBRARY, else the one this installation records, else
    the system's library path."""
    return (os.environ.get("QVEPS_LIBRARY") or _installed("LIBRARY")
            or ctypes.util.find_library("qveps") or "libqveps.so.1")


def library():
    """The library, loaded once, its functions typed."""
    global _library
    if _library is not None:
        return _library
    lib = ctypes.CDLL(find_library())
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
        "qveps_version": ([], ctypes.c_char_p),
        "qveps_set_option": ([ctx, ctypes.c_int, ctypes.c_uint64], ctypes.c_int),
        "qveps_set_density": ([ctx, ctypes.c_double, ctypes.c_double], ctypes.c_int),
        "qveps_has_alpha": ([ctx, ctypes.POINTER(ctypes.c_int)], ctypes.c_int),
        "qveps_is_cmyk": ([ctx, ctypes.POINTER(ctypes.c_int)], ctypes.c_int),
        "qveps_write_pdf": ([ctx, ctypes.c_char_p], ctypes.c_int),
        "qveps_set_plugin_dir": ([ctx, ctypes.c_char_p], ctypes.c_int),
        "qveps_open_file": ([ctx, ctypes.c_char_p], ctypes.c_int),
        "qveps_open_buffer": ([ctx, ctypes.c_char_p, ctypes.c_size_t], ctypes.c_int),
        "qveps_describe": ([ctx, ctypes.POINTER(Info)], ctypes.c_int),
        "qveps_describe_document": ([ctx, ctypes.POINTER(Document)], ctypes.c_int),
        "qveps_decoded_image_size": ([ctx, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)], ctypes.c_int),
        "qveps_decode_image": ([ctx, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int], ctypes.c_int),
        "qveps_encode_file": ([ctx, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32,
                               ctypes.c_uint32, ctypes.c_int], ctypes.c_int),
        "qveps_eps_options_init": ([ctypes.POINTER(EpsOptions)], None),
        "qveps_write_eps": ([ctx, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint32,
                             ctypes.c_uint32, ctypes.c_int, ctypes.POINTER(EpsOptions)], ctypes.c_int),
    }
    for name, (arguments, result) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = arguments
        function.restype = result
    _library = lib
    return lib


def path_bytes(path):
    """The path as the library takes it; a NUL in it is refused, as open() refuses it."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


class Context:
    """One libqveps context, with the options given; freed on leaving, once."""

    def __init__(self, options, filename=None):
        lib = library()
        self.lib, self.ctx, self.filename = lib, lib.qveps_ctx_new(), filename
        if not self.ctx:
            raise Error("libqveps could not make a context", 2, filename=filename)
        try:
            self._apply(dict(options))
        except BaseException:
            self.close()
            raise

    def _apply(self, options):
        plugin_dir = options.pop("plugin_dir", None)
        if plugin_dir is not None:
            self.check(self.lib.qveps_set_plugin_dir(self.ctx, path_bytes(plugin_dir)))
        for name, value in options.items():
            if name not in OPTIONS:
                raise TypeError(f"no option {name!r}")
            if value is None:
                continue
            if name == "density":
                # A number for both axes, or (x, y); fractions too.
                x, y = value if isinstance(value, (tuple, list)) else (value, value)
                self.check(self.lib.qveps_set_density(self.ctx, float(x), float(y)))
                continue
            self.check(self.lib.qveps_set_option(self.ctx, OPTIONS[name], int(value)))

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
                        self.lib.qveps_filter_status(self.ctx), self.lib.qveps_error_kind(self.ctx).decode(),
                        self.filename)

    def open(self, source):
        """A path (str, bytes or os.PathLike), bytes, or a binary file object."""
        if isinstance(source, (bytes, bytearray, memoryview)) and is_data(source):
            data = bytes(source)
            self.check(self.lib.qveps_open_buffer(self.ctx, data, len(data)))
        elif hasattr(source, "read"):
            data = source.read()
            if not isinstance(data, (bytes, bytearray)):
                raise TypeError("a file object given to qveps is read in binary mode")
            self.filename = getattr(source, "name", None) if isinstance(getattr(source, "name", None), str) else None
            self.check(self.lib.qveps_open_buffer(self.ctx, bytes(data), len(data)))
        else:
            self.filename = os.fspath(source)
            self.check(self.lib.qveps_open_file(self.ctx, path_bytes(source)))

    def warnings(self):
        """The warnings since the file was opened, as info --json lists them."""
        found = []
        for i in range(self.lib.qveps_warning_count(self.ctx)):
            found.append({"kind": self.lib.qveps_warning_kind(self.ctx, i).decode(),
                          "message": self.lib.qveps_warning(self.ctx, i).decode("utf-8", "surrogateescape")})
        return found

    def warn(self, stacklevel=3):
        for warning in self.warnings():
            warnings.warn(QvepsWarning(warning["message"], warning["kind"]), stacklevel=stacklevel)


# The starts of what qveps reads: a bytes argument that begins so is the
# file's content, not its name.
_SIGNATURES = (b"%!PS", b"\xc5\xd0\xd3\xc6", b"\x89PNG", b"P1", b"P2", b"P3", b"P4", b"P5", b"P6", b"P7",
               b"II*\0", b"MM\0*", b"\xff\xd8\xff")


def is_data(value):
    """Whether bytes are a file's content rather than its name: a bytearray
    or memoryview always, bytes when they begin as a file qveps reads does or
    are longer than any name can be. Other bytes are a name (one with a NUL
    in it is refused)."""
    if not isinstance(value, bytes):
        return True
    return value.startswith(_SIGNATURES) or len(value) > 4096
