"""libqveps through ctypes: finding the library, its functions' signatures,
the option and format tables it holds, requests made of keywords, and a
context that holds one file."""

import ctypes
import ctypes.util
import errno as errno_codes
import numbers
import os
import sys
import threading
import warnings

__all__ = ["Error", "NoSuchFileError", "NoAccessError", "IsDirectoryError", "NotDirectoryError", "UsageError",
           "QvepsWarning", "Context", "Request", "library", "find_library", "option_rows", "formats",
           "argument_text", "status_code"]


class Error(OSError):
    """A failure of qveps, an OSError: str() says why in words; .filename is
    the file it was about (None for bytes), .status the library's status name
    ("EFORMAT", "EREAD", ...), .code its number, .error_kind what kind of
    trouble ("not_eps", "damaged", "too_large", ... as `info --json` names
    them), .filter_status the filter's own status code (1 when it gave none).

    A file that cannot be opened is also the OSError open() raises for it:
    Error(...) gives a NoSuchFileError (a FileNotFoundError, errno ENOENT),
    NoAccessError (PermissionError, EACCES), IsDirectoryError
    (IsADirectoryError, EISDIR) or NotDirectoryError (NotADirectoryError,
    ENOTDIR) where the kind is "unreadable" or "not_written" and the words
    say so; a refusal of the call ("usage") is a UsageError, also a
    ValueError. Every attribute and str() survive pickling (a Dask worker's
    error reaches its client whole)."""

    def __new__(cls, message="", code=0, filter_status=1, error_kind="failed", filename=None, *more, **named):
        if cls is Error:
            cls = _class_of(error_kind, message)
        # OSError's own fields are set here, where OSError takes them (a
        # class with a __new__ of its own is not given them again by __init__).
        number = getattr(cls, "_errno", None)
        return super().__new__(cls, number, message, filename) if number is not None else super().__new__(cls, message)

    def __init__(self, message="", code=0, filter_status=1, error_kind="failed", filename=None, status=None):
        super().__init__()
        self.filename = filename
        self.strerror = message
        self.code = code
        self.status = status if status is not None else _status_name(code)
        self.filter_status = filter_status
        self.error_kind = error_kind

    def __str__(self):
        return self.strerror

    def __reduce__(self):
        # The words, the name and the status's name as they are here: the
        # process that unpickles may not have loaded the library.
        return (type(self), (self.strerror, self.code, self.filter_status, self.error_kind, self.filename,
                             self.status), dict(self.__dict__))


class NoSuchFileError(Error, FileNotFoundError):
    """No file of that name (or no directory to write it in): errno ENOENT."""
    _errno = errno_codes.ENOENT


class NoAccessError(Error, PermissionError):
    """The file may not be read or written: errno EACCES."""
    _errno = errno_codes.EACCES


class IsDirectoryError(Error, IsADirectoryError):
    """The name is a directory's: errno EISDIR."""
    _errno = errno_codes.EISDIR


class NotDirectoryError(Error, NotADirectoryError):
    """A part of the name that should be a directory is not: errno ENOTDIR."""
    _errno = errno_codes.ENOTDIR


class UsageError(Error, ValueError):
    """A call refused before any work, as the program refuses a command line
    (error_kind "usage"): also a ValueError."""


# What the library's words say of a file that cannot be opened, read or
# written, and the OSError open() would raise for it.
_WORDS_OF_FILES = (("no such file or directory", NoSuchFileError), ("does not exist", NoSuchFileError),
                   ("permission denied", NoAccessError), ("operation not permitted", NoAccessError),
                   ("is a directory", IsDirectoryError), ("not a directory", NotDirectoryError))


def _class_of(error_kind, message):
    """The Error's class for its kind and words."""
    if error_kind == "usage":
        return UsageError
    if error_kind in ("unreadable", "not_written"):
        words = str(message).lower()
        for said, cls in _WORDS_OF_FILES:
            if said in words:
                return cls
    return Error


class QvepsWarning(UserWarning):
    """A result that is not quite what was asked: a picture drawn from a
    preview instead of its PostScript, pages beyond the first not drawn, an
    option that could not apply, colour made grey. .kind names it as
    `info --json` does."""

    def __init__(self, message, kind="warning"):
        super().__init__(message)
        self.kind = kind


def _status_name(code):
    """The status's name, where the library is loaded (an Error made because
    it cannot be has no name to look up)."""
    if _library is None:
        return str(code)
    return _library.qveps_status_name(code).decode() or str(code)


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
                ("source_color_model", ctypes.c_char_p), ("page_count", ctypes.c_int), ("page", ctypes.c_int)]


class EpsOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("level", ctypes.c_int), ("preview", ctypes.c_int),
                ("x_density", ctypes.c_double), ("y_density", ctypes.c_double), ("background", ctypes.c_uint32),
                ("title", ctypes.c_char_p), ("jpeg", ctypes.c_char_p), ("jpeg_size", ctypes.c_size_t),
                ("preview_depth", ctypes.c_int)]


class OptionInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("name", ctypes.c_char_p), ("short_name", ctypes.c_char),
                ("value", ctypes.c_char_p), ("help", ctypes.c_char_p), ("program", ctypes.c_int),
                ("phrase", ctypes.c_char_p), ("default_value", ctypes.c_char_p)]


class FormatInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("label", ctypes.c_char_p), ("names", ctypes.c_char_p),
                ("extensions", ctypes.c_char_p), ("roles", ctypes.c_uint)]


class ConversionResult(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("kind", ctypes.c_char_p)]


# The records above, as qveps.h lays them out; a test compares them field by
# field with what a C compiler makes of the header.
RECORDS = {"qveps_info": Info, "qveps_document": Document, "qveps_eps_options": EpsOptions,
           "qveps_option_info": OptionInfo, "qveps_format_info": FormatInfo, "qveps_result": ConversionResult}

# What load gives, by PIL's names: grey, RGB, CMYK inks (0 no ink), and
# either with alpha (255 where the picture has none).
FORMATS = {"L": 1, "RGB": 2, "CMYK": 5, "LA": 6, "RGBA": 7}
# What save takes: PIL's names of the same layouts ("1" packs 8 pixels a
# byte, the first in the high bit, 1 white; CMYK's 0 is no ink).
SAVE_FORMATS = {"1": 4, "L": 1, "RGB": 2, "CMYK": 5, "LA": 6, "RGBA": 7}
PREVIEWS = {None: 0, "none": 0, "tiff": 1, "epsi": 4}
# The kinds' roles (qveps_format_roles).
FORMAT_WRITTEN, FORMAT_PICTURE = 2, 4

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


def _signatures():
    ctx, request, size = ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t
    text, status = ctypes.c_char_p, ctypes.c_int
    writer = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
    return {
        "qveps_ctx_new": ([], ctx),
        "qveps_ctx_free": ([ctx], None),
        "qveps_strerror": ([status], text),
        "qveps_status_name": ([status], text),
        "qveps_preview_name": ([ctypes.c_uint], text),
        "qveps_last_error": ([ctx], text),
        "qveps_filter_status": ([ctx], ctypes.c_int32),
        "qveps_error_kind": ([ctx], text),
        "qveps_error_kind_name": ([status], text),
        "qveps_warning_kind_name": ([status], text),
        "qveps_warning_count": ([ctx], size),
        "qveps_warning": ([ctx, size], text),
        "qveps_warning_kind": ([ctx, size], text),
        "qveps_version": ([], text),
        "qveps_set_option": ([ctx, status, ctypes.c_uint64], status),
        "qveps_set_density": ([ctx, ctypes.c_double, ctypes.c_double], status),
        "qveps_has_alpha": ([ctx, ctypes.POINTER(ctypes.c_int)], status),
        "qveps_is_cmyk": ([ctx, ctypes.POINTER(ctypes.c_int)], status),
        "qveps_write_pdf": ([ctx, text], status),
        "qveps_set_plugin_dir": ([ctx, text], status),
        "qveps_load_filter": ([ctx], status),
        "qveps_open_file": ([ctx, text], status),
        "qveps_open_buffer": ([ctx, text, size], status),
        "qveps_set_names": ([ctx, text, text], status),
        "qveps_describe": ([ctx, ctypes.POINTER(Info)], status),
        "qveps_describe_document": ([ctx, ctypes.POINTER(Document)], status),
        "qveps_describe_json": ([ctx], text),
        "qveps_decoded_image_size": ([ctx, status, ctypes.POINTER(size)], status),
        "qveps_decode_image": ([ctx, ctypes.c_void_p, size, status, status], status),
        "qveps_encode_file": ([ctx, text, ctypes.c_void_p, size, ctypes.c_uint32, ctypes.c_uint32, status], status),
        "qveps_eps_options_init": ([ctypes.POINTER(EpsOptions)], None),
        "qveps_write_eps": ([ctx, text, ctypes.c_void_p, size, ctypes.c_uint32, ctypes.c_uint32, status,
                             ctypes.POINTER(EpsOptions)], status),
        "qveps_request_new": ([], request),
        "qveps_request_free": ([request], None),
        "qveps_request_set": ([request, text, text], status),
        "qveps_request_error": ([request], text),
        "qveps_option_count": ([], size),
        "qveps_option_at": ([size, ctypes.POINTER(OptionInfo)], status),
        "qveps_format_count": ([], size),
        "qveps_format_at": ([size, ctypes.POINTER(FormatInfo)], status),
        "qveps_apply_request": ([ctx, request], status),
        "qveps_convert": ([ctx, request, text], status),
        "qveps_convert_to_memory": ([ctx, request, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(size)], status),
        "qveps_convert_to": ([ctx, request, writer, ctypes.c_void_p], status),
        "qveps_convert_pixels": ([ctx, request, text, ctypes.c_void_p, size, ctypes.c_uint32, ctypes.c_uint32,
                                  status], status),
        "qveps_free": ([ctypes.c_void_p], None),
        "qveps_last_result": ([ctx, ctypes.POINTER(ConversionResult)], status),
        "qveps_batch_kind": ([text, text], text),
    }


def library():
    """The library, loaded once, its functions typed."""
    global _library
    if _library is not None:
        return _library
    path = find_library()
    try:
        lib = ctypes.CDLL(path)
    except OSError as error:
        raise Error(f"libqveps cannot be loaded ({path}: {error}); set QVEPS_LIBRARY to the library's path", 3,
                    error_kind="missing_filter") from error
    for name, (arguments, result) in _signatures().items():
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


_rows = None
_formats = None
_statuses = None


def status_code(name):
    """A status's number by its name ("EWRITE"), from the library's table."""
    global _statuses
    if _statuses is None:
        lib, codes = library(), {}
        for code in range(64):
            known = lib.qveps_status_name(code).decode()
            if known:
                codes[known] = code
        _statuses = codes
    return _statuses[name]


def option_rows():
    """The library's option table: one dict a row, as qveps_option_at gives
    it (name, short_name, value, help, program, phrase, default)."""
    global _rows
    if _rows is None:
        lib, rows = library(), []
        for index in range(lib.qveps_option_count()):
            row = OptionInfo(size=ctypes.sizeof(OptionInfo))
            lib.qveps_option_at(index, ctypes.byref(row))
            rows.append({"name": row.name.decode(), "short_name": row.short_name.decode() or None,
                         "value": row.value.decode(), "help": row.help.decode(), "program": bool(row.program),
                         "phrase": row.phrase.decode(), "default": row.default_value.decode() or None})
        _rows = rows
    return _rows


def formats():
    """The library's table of kinds: one dict a row (label, names,
    extensions, written, picture)."""
    global _formats
    if _formats is None:
        lib, rows = library(), []
        for index in range(lib.qveps_format_count()):
            row = FormatInfo(size=ctypes.sizeof(FormatInfo))
            lib.qveps_format_at(index, ctypes.byref(row))
            rows.append({"label": row.label.decode(), "names": row.names.decode().split(),
                         "extensions": row.extensions.decode().split(), "written": bool(row.roles & FORMAT_WRITTEN),
                         "picture": bool(row.roles & FORMAT_PICTURE)})
        _formats = rows
    return _formats


def _keyword(name):
    return name.replace("-", "_")


def keyword_rows():
    """The options a keyword gives, by keyword (density, eps_level, ...)."""
    return {_keyword(row["name"]): row for row in option_rows() if not row["program"]}


def _number(value):
    """A number as the library reads it: a whole number as it is (NumPy's
    too), any other as its shortest decimal, for the library to take where
    fractions mean something (density) and refuse where they do not (every
    count: width=1.5 is a ValueError, never cut to 1)."""
    if isinstance(value, bool) or type(value).__name__ == "bool_":
        raise TypeError("a number, not a bool")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        text = repr(float(value))
        return text[:-2] if text.endswith(".0") else text
    raise TypeError(f"a number, not {type(value).__name__}")


def argument_text(keyword, value):
    """The option's value as the command line writes it: a switch's True is
    "1" and False "0"; (x, y) is "XxY"; an (r, g, b) colour "#RRGGBB".
    Raises TypeError for a value of no such shape."""
    row = keyword_rows()[keyword]
    if row["value"] == "":
        if not isinstance(value, bool) and value not in (0, 1):
            raise TypeError(f"{keyword} is a switch: True or False, not {value!r}")
        return "1" if value else "0"
    if isinstance(value, (str, os.PathLike)):
        return os.fsdecode(value)
    if isinstance(value, (tuple, list)):
        if keyword == "background" and len(value) == 3:
            return "#" + "".join(f"{int(part):02x}" for part in value)
        if len(value) == 2:
            return f"{_number(value[0])}x{_number(value[1])}"
        raise TypeError(f"{keyword} takes one value or a pair, not {len(value)}")
    try:
        return _number(value)
    except TypeError as error:
        raise TypeError(f"{keyword} takes {row['value']}: {error}") from None


# Keywords of earlier releases, said and read as the options they are now.
_RENAMED = {"plugin_dir": "plugins"}


def _modern(options):
    """The options with the keywords of earlier releases made today's."""
    options = dict(options)
    for old, new in _RENAMED.items():
        if old in options:
            warnings.warn(f"{old}= is now {new}=", DeprecationWarning, stacklevel=4)
            options.setdefault(new, options.pop(old))
    if "transparent" in options:
        warnings.warn('transparent=True is now background="none"', DeprecationWarning, stacklevel=4)
        if options.pop("transparent"):
            options.setdefault("background", "none")
    if "cmyk" in options:
        warnings.warn('cmyk=True is now colorspace="cmyk"', DeprecationWarning, stacklevel=4)
        if options.pop("cmyk"):
            options.setdefault("colorspace", "cmyk")
    if isinstance(options.get("fit"), bool):
        warnings.warn("fit=True with width and height is now fit=(width, height)", DeprecationWarning, stacklevel=4)
        if options.pop("fit"):
            if options.get("width") is None or options.get("height") is None:
                raise ValueError("fit takes a box: fit=(width, height)")
            options["fit"] = (options.pop("width"), options.pop("height"))
    return options


class Request:
    """A libqveps request made of keywords, each checked by the library as
    the command line's options are. Unknown keywords are a TypeError, values
    it does not take a ValueError in the library's words."""

    def __init__(self, options):
        self.lib = library()
        self.handle = self.lib.qveps_request_new()
        self.plugins = self.strict = None
        if not self.handle:
            raise MemoryError("libqveps could not make a request")
        try:
            rows = keyword_rows()
            for keyword, value in _modern(options).items():
                if keyword not in rows:
                    raise TypeError(f"no option {keyword!r}")
                if value is not None:
                    self.set(keyword, value)
                    if keyword == "plugins":
                        self.plugins = os.fsdecode(value)
                    elif keyword == "strict":
                        self.strict = bool(value)
        except BaseException:
            self.close()
            raise

    def set(self, keyword, value):
        name = keyword_rows()[keyword]["name"]
        if self.lib.qveps_request_set(self.handle, name.encode(), argument_text(keyword, value).encode()) != 0:
            words = self.lib.qveps_request_error(self.handle).decode("utf-8", "replace")
            raise ValueError(_keyword(name) + words[len(name):] if words.startswith(name) else words)

    def close(self):
        handle, self.handle = self.handle, None
        if handle:
            self.lib.qveps_request_free(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


class Context:
    """One libqveps context and the request of the options given; freed on
    leaving, once."""

    def __init__(self, options, filename=None):
        lib = library()
        self.lib, self.filename = lib, filename
        self.request = Request(options)
        self.ctx = lib.qveps_ctx_new()
        if not self.ctx:
            self.request.close()
            raise Error("libqveps could not make a context", 2, filename=filename)
        try:
            _settle_plugins(self)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        """Frees the context; a second call does nothing."""
        ctx, self.ctx = self.ctx, None
        if ctx:
            self.lib.qveps_ctx_free(ctx)
        self.request.close()

    def error(self, status, filename=None):
        words = self.lib.qveps_last_error(self.ctx).decode("utf-8", "replace")
        return Error(words or self.lib.qveps_strerror(status).decode(), status, self.lib.qveps_filter_status(self.ctx),
                     self.lib.qveps_error_kind(self.ctx).decode(), filename if filename is not None else self.filename)

    def check(self, status, filename=None):
        if status != 0:
            raise self.error(status, filename)

    def open(self, source):
        """A path (str, bytes or os.PathLike), bytes, or a binary file object;
        the request's options then set on the context."""
        if isinstance(source, (bytes, bytearray, memoryview)) and is_data(source):
            data = bytes(source)
            self.check(self.lib.qveps_open_buffer(self.ctx, data, len(data)))
        elif hasattr(source, "read"):
            data = source.read()
            if not isinstance(data, (bytes, bytearray)):
                raise TypeError("a file object given to qveps is read in binary mode")
            self.filename = getattr(source, "name", None) if isinstance(getattr(source, "name", None), str) else None
            self.check(self.lib.qveps_open_buffer(self.ctx, bytes(data), len(data)))
            if self.filename is not None:
                self.check(self.lib.qveps_set_names(self.ctx, path_bytes(self.filename), None))
        else:
            self.filename = os.fspath(source)
            self.check(self.lib.qveps_open_file(self.ctx, path_bytes(source)))
        self.check(self.lib.qveps_apply_request(self.ctx, self.request.handle))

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


# The plug-in directory the filter was loaded from in this process (None:
# the kernel's default), once a context has loaded it; the filter stays
# loaded to the process's end, and qveps_set_plugin_dir is the process's.
_NOT_YET = object()
_filter_from = _NOT_YET
_plugins_lock = threading.Lock()


def _default_plugin_directory():
    """The kernel's own choice where no directory is set: qveps/ beside the
    kernel library where it exists, else the kernel library's directory
    (None where this process cannot tell where that library lies)."""
    kernel = None
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                parts = line.split(None, 5)
                if len(parts) == 6 and os.path.basename(parts[5].strip()).startswith("libqvkernel"):
                    kernel = parts[5].strip()
                    break
    except OSError:
        pass
    if kernel is None:
        return None
    here = os.path.dirname(kernel)
    beside = os.path.join(here, "qveps")
    return beside if os.path.isdir(beside) else here


def _same_directory(asked, loaded):
    if loaded is None:
        loaded = _default_plugin_directory()
        if loaded is None:
            return False
    return os.path.realpath(asked) == os.path.realpath(loaded)


def _settle_plugins(context):
    """The first context of the process loads the filter, from the plug-in
    directory its options name (or the default), so that what the process
    loaded is known; a later call that names another directory is told
    (QvepsWarning "option_ignored", a failure with strict=True) that the
    filter it already has stays: plugins= can take effect only in a new
    process, as each of convert_many's is."""
    global _filter_from
    asked = context.request.plugins
    with _plugins_lock:
        if _filter_from is _NOT_YET:
            if asked is not None:
                context.lib.qveps_set_plugin_dir(context.ctx, path_bytes(asked))
            # A filter that cannot be loaded is said by the call that needs it.
            context.lib.qveps_load_filter(context.ctx)
            _filter_from = asked
            return
        loaded = _filter_from
    if asked is None or _same_directory(asked, loaded):
        return
    where = "the default plug-in directory" if loaded is None else loaded
    words = (f"the filter was loaded from {where} earlier in this process and stays loaded: plugins={asked} "
             "takes effect only in a new process (convert_many runs one)")
    if context.request.strict:
        raise Error(words, status_code("EINVAL"), error_kind="warning")
    warnings.warn(QvepsWarning(words, "option_ignored"), stacklevel=caller_stacklevel())


def caller_stacklevel():
    """The stacklevel of warnings.warn that names the first frame outside
    this package: the caller's line, however deep the module's calls are."""
    here = os.path.dirname(os.path.abspath(__file__))
    frame, level = sys._getframe(1), 1
    while frame is not None and os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == here:
        frame, level = frame.f_back, level + 1
    return level


# The starts of what qveps reads: a bytes argument that begins so is the
# file's content, not its name.
_SIGNATURES = (b"%!PS", b"\xc5\xd0\xd3\xc6", b"\x89PNG", b"P1", b"P2", b"P3", b"P4", b"P5", b"P6", b"P7",
               b"II*\0", b"MM\0*", b"\xff\xd8\xff", b"RIFF")


def is_data(value):
    """Whether bytes are a file's content rather than its name: a bytearray
    or memoryview always, bytes when they begin as a file qveps reads does or
    are longer than any name can be. Other bytes are a name (one with a NUL
    in it is refused)."""
    if not isinstance(value, bytes):
        return True
    return value.startswith(_SIGNATURES) or len(value) > 4096
