"""What the module promises beyond a conversion's bytes: failures as the
OSError open() raises, errors and pictures that pickle and copy whole,
arrays of every type saved or refused (never wrapped), counts that take no
fractions, a batch refused as the program refuses it, the plug-in directory
of a process, document comments as text, 1-bit pictures, NumPy's shapes,
and a wheel that says what it needs."""

import array
import copy
import errno
import os
import pickle
import re
import subprocess
import sys
import types

import pytest

import qveps
import qveps.dask
from qveps import _library

SAMPLES = os.environ["QVEPS_SAMPLES"]
SAMPLE = os.path.join(SAMPLES, "picture.eps")
HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.dirname(HERE)


def round_trip(value):
    """The value through pickle (each protocol) and copy; each copy checked by the caller."""
    return [pickle.loads(pickle.dumps(value, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)] + \
        [copy.copy(value), copy.deepcopy(value)]


def facts_of(error):
    return (type(error), error.errno, error.filename, str(error), error.status, error.code, error.error_kind,
            error.filter_status, error.strerror)


# -- Failures as open() gives them

def test_a_missing_file_is_a_file_not_found_error_through_pickling(tmp_path):
    missing = str(tmp_path / "absent.eps")
    for call in (qveps.describe, qveps.load, lambda name: qveps.convert(name, to="pgm")):
        with pytest.raises(FileNotFoundError) as caught:
            call(missing)
        error = caught.value
        assert isinstance(error, qveps.Error) and isinstance(error, qveps.NoSuchFileError)
        assert (error.errno, error.filename, error.error_kind, error.status) == (errno.ENOENT, missing, "unreadable",
                                                                               "EREAD")
        assert "No such file or directory" in str(error)
        for copied in round_trip(error):
            assert facts_of(copied) == facts_of(error)


def test_each_kind_of_unopenable_file_is_the_error_open_gives(tmp_path):
    # Root may open what others may not: where open() itself refuses a
    # write-only file of the kernel's, qveps refuses it the same way.
    cases = [(str(tmp_path / "absent.eps"), FileNotFoundError), (str(tmp_path), IsADirectoryError),
             (str(tmp_path / "file.eps" / "below.eps"), NotADirectoryError)]
    (tmp_path / "file.eps").write_bytes(b"x")
    locked = tmp_path / "locked.eps"
    locked.write_bytes(open(SAMPLE, "rb").read())
    locked.chmod(0)
    for name in (str(locked), "/sys/bus/pci/rescan"):
        try:
            open(name, "rb").close()
        except PermissionError:
            cases.append((name, PermissionError))
        except OSError:
            pass
    for name, expected in cases:
        with pytest.raises(OSError) as by_open:
            open(name, "rb")
        assert type(by_open.value) is expected, name
        with pytest.raises(expected) as by_qveps:
            qveps.load(name)
        error = by_qveps.value
        assert isinstance(error, qveps.Error) and error.errno == by_open.value.errno, (name, error)
        assert error.filename == name and error.error_kind == "unreadable"
        for copied in round_trip(error):
            assert facts_of(copied) == facts_of(error)


def test_the_library_words_choose_the_class():
    """The words the library gives for each errno (its SystemError() is
    strerror's), for any kind of file trouble; other kinds stay Errors."""
    for number, cls in ((errno.ENOENT, FileNotFoundError), (errno.EACCES, PermissionError),
                        (errno.EISDIR, IsADirectoryError), (errno.ENOTDIR, NotADirectoryError)):
        for kind, words in (("unreadable", "cannot open for reading: " + os.strerror(number)),
                            ("not_written", "cannot create a file beside it: " + os.strerror(number))):
            error = qveps.Error(words, 5, -10, kind, "/some/name")
            assert isinstance(error, cls) and isinstance(error, qveps.Error) and error.errno == number, words
            assert (str(error), error.filename, error.error_kind) == (words, "/some/name", kind)
            for copied in round_trip(error):
                assert facts_of(copied) == facts_of(error)
    plain = qveps.Error("not an EPS file: no such file or directory is in it", 6, error_kind="not_eps")
    assert type(plain) is qveps.Error and plain.errno is None
    refused = qveps.Error("two inputs would both be written to x.png", 1, error_kind="usage")
    assert isinstance(refused, ValueError) and isinstance(refused, qveps.UsageError)
    for copied in round_trip(refused):
        assert facts_of(copied) == facts_of(refused)


def test_an_output_that_cannot_be_written_is_named(tmp_path):
    out = str(tmp_path / "missing" / "x.png")
    with pytest.raises(FileNotFoundError) as caught:
        qveps.convert(SAMPLE, out)
    assert (caught.value.filename, caught.value.status, caught.value.error_kind) == (out, "EWRITE", "not_written")
    directory = tmp_path / "d.png"
    directory.mkdir()
    with pytest.raises(IsADirectoryError) as onto:
        qveps.convert(SAMPLE, str(directory))
    assert (onto.value.filename, onto.value.error_kind) == (str(directory), "not_written")
    with pytest.raises(FileNotFoundError) as saved:
        qveps.save(out, 1, 1, b"\0")
    assert saved.value.filename == out and saved.value.status == "EWRITE"
    # The input's trouble names the input, and a name of no kind the output.
    with pytest.raises(qveps.Error) as unnamed:
        qveps.convert(SAMPLE, str(tmp_path / "x.what"))
    assert unnamed.value.status == "EINVAL" and unnamed.value.filename == str(tmp_path / "x.what")
    bad = tmp_path / "bad.eps"
    bad.write_bytes(b"neither EPS nor a picture, at thirty bytes")
    with pytest.raises(qveps.Error) as failed:
        qveps.convert(str(bad), str(tmp_path / "bad.png"))
    assert failed.value.filename == str(bad) and failed.value.status == "EFORMAT"


def test_a_missing_library_names_the_variable(tmp_path):
    script = "import qveps\ntry:\n    qveps.describe(%r)\nexcept qveps.Error as e:\n    print(type(e).__name__, e)\n"
    environment = dict(os.environ, QVEPS_LIBRARY=str(tmp_path / "libqveps.so.1"))
    done = subprocess.run([sys.executable, "-c", script % SAMPLE], capture_output=True, text=True, cwd=MODULE,
                          env=environment, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("Error libqveps cannot be loaded") and "QVEPS_LIBRARY" in done.stdout


# -- Pictures that pickle and copy

def test_a_picture_pickles_and_copies_whole():
    for mode in ("L", "RGB", "1"):
        picture = qveps.load(SAMPLE, mode=mode)
        assert picture.dpi == (96.0, 96.0) and picture.info["width"] == 64
        for copied in round_trip(picture) + [picture.copy()]:
            assert type(copied) is qveps.Picture and copied == picture and copied is not picture
            assert (copied.size, copied.mode, copied.dpi, copied.info) == (picture.size, mode, picture.dpi,
                                                                           picture.info)
        deep = copy.deepcopy(picture)
        assert deep.info is not picture.info and copy.copy(picture).info is picture.info
    # Pickle 5 out of band, as Dask sends it: the bytes are not copied to pickle them.
    buffers = []
    data = pickle.dumps(picture, 5, buffer_callback=buffers.append)
    assert len(buffers) == 1 and len(data) < len(picture)
    assert pickle.loads(data, buffers=buffers) == picture


# -- Arrays of every type

def test_save_refuses_arrays_it_would_wrap(tmp_path):
    numpy = pytest.importorskip("numpy")
    path = tmp_path / "typed.eps"
    for values, dtype in (([[0.5, 1.0]], numpy.float64), ([[1000, 5]], numpy.int64), ([[-5, 5]], numpy.int8),
                          ([[0.5, 1.0]], numpy.float32), ([[7, 5]], numpy.uint32), ([[7, 5]], numpy.int16)):
        grey = numpy.array(values, dtype=dtype)
        for saved, mode in ((grey, None), (grey, "1"), (numpy.repeat(grey[..., None], 3, axis=2), None)):
            with pytest.raises(TypeError, match=str(numpy.dtype(dtype))):
                qveps.save(path, saved, mode=mode)
    assert not path.exists()
    # Bytes given apart are bytes: a buffer of wider items is refused.
    for data in (numpy.zeros(4, dtype=numpy.uint16), array.array("H", [0] * 4), numpy.zeros(2, dtype=numpy.float64)):
        with pytest.raises(TypeError):
            qveps.save(path, 2, 2, data, mode="L")
    assert not path.exists()


def test_save_scales_sixteen_bits_to_eight(tmp_path):
    numpy = pytest.importorskip("numpy")
    levels = numpy.array([[0, 257, 32896, 65535, 1000, 65279]], dtype=numpy.uint16)
    expected = numpy.array([[0, 1, 128, 255, 4, 254]], dtype=numpy.uint8)
    for order in ("<u2", ">u2"):
        path = tmp_path / f"sixteen{order[0] == '>'}.eps"
        qveps.save(path, levels.astype(order))
        assert (qveps.load(path).array == expected).all()
    rgb = numpy.stack([levels] * 3, axis=2)
    qveps.save(tmp_path / "rgb16.eps", rgb)
    assert (qveps.load(tmp_path / "rgb16.eps", mode="RGB").array[..., 1] == expected).all()


# -- Counts take no fractions

COUNTS = [row for row in _library.option_rows()
          if not row["program"] and row["value"] in ("N", "W", "H", "WxH", "SECONDS")]


@pytest.mark.parametrize("row", COUNTS, ids=[row["name"] for row in COUNTS])
def test_a_count_refuses_fractions(row):
    keyword = row["name"].replace("-", "_")
    for value in (0.5, 1.5, 2.25, (1.5, 2), (2, 0.5), float("nan"), float("inf")):
        if row["value"] != "WxH" and isinstance(value, tuple):
            continue
        with pytest.raises(ValueError, match=f"^{keyword} ") as refused:
            _library.Request({keyword: value}).close()
        assert "no option" not in str(refused.value)
    # A whole number is one, of any type.
    # (its default where it has one: some counts take only a few values)
    default = row["default"]
    whole = (2, 2) if row["value"] == "WxH" else int(default) if default and default.isdigit() else 2
    _library.Request({keyword: whole}).close()
    if not isinstance(whole, tuple):
        _library.Request({keyword: float(whole)}).close()
        numpy = pytest.importorskip("numpy")
        _library.Request({keyword: numpy.int64(whole)}).close()


def test_time_limit_of_a_fraction_is_refused_not_cut():
    for value in (0.5, 0, 1.5):
        with pytest.raises(ValueError, match="time_limit takes seconds from 1 to 3600"):
            qveps.describe(SAMPLE, time_limit=value)
    with pytest.raises(ValueError, match="width takes pixels"):
        qveps.load(SAMPLE, width=1.5)


def test_density_takes_fractions():
    half = qveps.load(SAMPLE, skip_postscript=True, density=48.0)
    assert half.size == (32, 24)
    # 144.9 pixels an inch, not 144: 64 x 48 at 96 is 96.6 x 72.45.
    assert qveps.load(SAMPLE, skip_postscript=True, density=144).size == (96, 72)
    assert qveps.load(SAMPLE, skip_postscript=True, density=(144.9, 144.9)).size == (97, 72)


# -- A batch refused as the program refuses it; the program's reasons

class RecordingClient:
    """A client that records what is submitted to it, and runs nothing."""

    def __init__(self):
        self.submitted = []

    def nthreads(self):
        return {"worker": 1}

    def map(self, *arguments, **named):
        self.submitted.append(arguments)
        raise AssertionError("a task was submitted")

    submit = map


def test_inputs_of_one_base_name_are_refused_before_any_task(tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    out = tmp_path / "out"
    out.mkdir()
    data = open(SAMPLE, "rb").read()
    for name in ("a/x.eps", "b/x.eps", "a/x.ps"):
        (tmp_path / name).write_bytes(data)
    clashes = [[str(tmp_path / "a/x.eps"), str(tmp_path / "b/x.eps")],
               [str(tmp_path / "a/x.eps"), str(tmp_path / "a/x.ps")],
               [("a/x.eps", data), ("b/x.eps", data)],
               [str(tmp_path / "a/x.eps"), ("elsewhere/x.eps", data)]]
    for inputs in clashes:
        client = RecordingClient()
        with pytest.raises(qveps.UsageError, match=re.escape(f"would both be written to {out}/x.png")) as refused:
            qveps.dask.convert_many(client, inputs, str(out), to="png")
        assert isinstance(refused.value, ValueError) and refused.value.error_kind == "usage"
        assert client.submitted == []
    # A client without the library tells outputs apart by their names alone.
    def no_library(name, options):
        raise qveps.Error("libqveps cannot be loaded", 3, error_kind="missing_filter")

    original, qveps.dask._output_name = qveps.dask._output_name, no_library
    try:
        with pytest.raises(qveps.UsageError, match=re.escape(f"would both be written to {out}/x.*")):
            qveps.dask.convert_many(RecordingClient(), clashes[1], str(out))
    finally:
        qveps.dask._output_name = original
    # As the program and qveps.convert_many refuse it.
    with pytest.raises(qveps.UsageError, match=re.escape(f"would both be written to {out}/x.png; convert them apart")):
        qveps.convert_many(clashes[0], out, to="png")
    assert os.listdir(out) == []
    # An output that would replace an input is refused so too.
    picture = tmp_path / "a" / "x.png"
    qveps.convert(SAMPLE, picture)
    client = RecordingClient()
    with pytest.raises(qveps.UsageError, match="which the output would replace"):
        qveps.dask.convert_many(client, [str(tmp_path / "a/x.eps"), str(picture)], str(tmp_path / "a"))
    assert client.submitted == []


def test_a_batch_into_a_missing_directory_says_why(tmp_path):
    missing = tmp_path / "missing"
    results = qveps.convert_many([SAMPLE, SAMPLE.replace("picture.eps", "picture.pgm")], missing, to="png")
    assert [r.ok for r in results] == [False, False]
    for result in results:
        assert result.error == f"{missing}: the output directory does not exist"
        assert result.error_kind == "not_written"
    (tmp_path / "file").write_bytes(b"")
    results = qveps.convert_many([SAMPLE], tmp_path / "file", to="png")
    assert (results[0].error, results[0].error_kind) == (f"{tmp_path / 'file'}: is not a directory", "not_written")


# -- The plug-in directory of a process

PLUGINS_SCRIPT = r"""
import os, sys, warnings
import qveps
sample, elsewhere, first = sys.argv[1:4]
library = os.path.dirname(os.path.realpath(os.environ["QVEPS_LIBRARY"]))
qveps.describe(sample, **({"plugins": library} if first == "named" else {}))

def said(**options):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        qveps.describe(sample, **options)
    return [(w.message.kind, str(w.message), os.path.basename(w.filename)) for w in caught
            if isinstance(w.message, qveps.QvepsWarning)]

assert said() == [], said()
assert said(plugins=library) == [], said(plugins=library)
(kind, words, where), = said(plugins=elsewhere)
assert kind == "option_ignored" and elsewhere in words and "new process" in words, words
assert where == "<string>", where  # the caller's line, not the module's
try:
    qveps.describe(sample, plugins=elsewhere, strict=True)
except qveps.Error as error:
    assert error.error_kind == "warning", error
else:
    raise AssertionError("strict let an ignored plug-in directory pass")
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    qveps.describe(sample, plugin_dir=elsewhere)
assert {type(w.message) for w in caught} == {DeprecationWarning, qveps.QvepsWarning}, caught
print("ok")
"""


@pytest.mark.parametrize("first", ["named", "default"])
def test_another_plugin_directory_once_the_filter_is_loaded_warns(first, tmp_path):
    done = subprocess.run([sys.executable, "-c", PLUGINS_SCRIPT, SAMPLE, str(tmp_path), first], capture_output=True,
                          text=True, cwd=MODULE, timeout=60)
    assert done.stdout.strip() == "ok", done.stderr


def test_a_first_plugin_directory_without_the_filter_fails(tmp_path):
    script = ("import qveps, sys\ntry:\n    qveps.describe(sys.argv[1], plugins=sys.argv[2])\n"
              "except qveps.Error as e:\n    print(e.error_kind, e)\n")
    done = subprocess.run([sys.executable, "-c", script, SAMPLE, str(tmp_path)], capture_output=True, text=True,
                          cwd=MODULE, timeout=60)
    assert done.stdout.startswith("missing_filter cannot load the filter") and str(tmp_path) in done.stdout, \
        done.stdout + done.stderr


# -- Pictures as they were loaded; comments as text; 1-bit; shapes

def test_a_grey_picture_keeps_its_dpi(tmp_path):
    grey = bytes(range(64)) * 4
    qveps.save(tmp_path / "at72.eps", 16, 16, grey, mode="L", density=72)
    picture = qveps.load(tmp_path / "at72.eps")
    assert picture.dpi == (72.0, 72.0)
    for mode in ("L", "RGB", "1"):
        loaded = qveps.load(tmp_path / "at72.eps", mode=mode)
        qveps.save(tmp_path / f"again-{mode}.eps", loaded)
        back = qveps.load(tmp_path / f"again-{mode}.eps", mode=mode)
        assert (back.dpi, back.size, back) == ((72.0, 72.0), (16, 16), loaded), mode
    # A dpi asked is the one written; bytes given no options are the filter's
    # own grey file, which has no resolution (it reads back at 96).
    qveps.save(tmp_path / "asked.eps", picture, dpi=150)
    assert qveps.load(tmp_path / "asked.eps").dpi == (150.0, 150.0)
    qveps.save(tmp_path / "plain.eps", 16, 16, grey, mode="L")
    assert open(tmp_path / "plain.eps", "rb").read().startswith(b"%!PS-Adobe-3.0 EPSF-3.0\r\n%%TemplateBox:")
    assert qveps.load(tmp_path / "plain.eps").dpi == (96.0, 96.0)
    undated = qveps.Picture(16, 16, "L", grey)
    qveps.save(tmp_path / "undated.eps", undated)
    assert open(tmp_path / "undated.eps", "rb").read() == open(tmp_path / "plain.eps", "rb").read()


def test_document_comments_are_text(tmp_path):
    path = tmp_path / "titled.eps"
    path.write_bytes(b"%!PS-Adobe-3.0 EPSF-3.0\n"
                     b"%%Title: (Gr\\303\\274\\303\\237e \\(x\\) a\\\\b\\nc\\tz\\101)\n"
                     b"%%Creator: C:\\tools\\make 2.0\n"
                     b"%%For: (\\377 not UTF-8, \\3771)\n"
                     b"%%CreationDate: (D:2020\\)\\015)\n"
                     b"%%BoundingBox: 0 0 10 10\n%%EndComments\n")
    info = qveps.describe(path)
    assert info["title"] == "Gr\u00fc\u00dfe (x) a\\b\nc\tzA"
    # A bare comment is read as a string too: \t is a tab, \m stays as it is.
    assert info["creator"] == "C:\tools\\make 2.0"
    assert info["for"] == "\udcff not UTF-8, \udcff1"
    assert info["for"].encode("utf-8", "surrogateescape") == b"\xff not UTF-8, \xff1"
    assert info["creation_date"] == "D:2020)\r"
    plain = qveps.describe(SAMPLE)
    assert all(plain[key] is None or "\\" not in plain[key] for key in ("title", "creator", "for", "creation_date"))


def test_load_gives_one_bit_pictures(tmp_path):
    w, h = 9, 2
    bits = bytes([0b10110000, 0b10000000] * h)
    pixels = bytes((bits[2 * y + x // 8] >> (7 - x % 8)) & 1 for y in range(h) for x in range(w))
    path = tmp_path / "bits.eps"
    qveps.save(path, w, h, bits, mode="1")
    assert qveps.describe(path)["bits_per_pixel"] == 1
    picture = qveps.load(path, mode="1")
    assert (picture.mode, picture.size, bytes(picture)) == ("1", (w, h), pixels), "the file's own bits"
    qveps.save(tmp_path / "again.eps", picture)
    assert qveps.describe(tmp_path / "again.eps")["bits_per_pixel"] == 1
    assert qveps.load(tmp_path / "again.eps", mode="1") == picture
    # Grey is cut at 128: 127 black, 128 white.
    qveps.save(tmp_path / "grey.eps", 4, 1, bytes([0, 127, 128, 255]), mode="L")
    assert bytes(qveps.load(tmp_path / "grey.eps", mode="1")) == b"\0\0\1\1"
    with pytest.raises(ValueError):
        qveps.load(path, mode="1", colorspace="cmyk")
    numpy = pytest.importorskip("numpy")
    assert picture.array.dtype == numpy.bool_ and picture.array.shape == (h, w)
    picture.array[0, 0] = False
    assert picture[0] == 0, "the array is the picture's own bytes"


def test_numpy_and_pil_see_the_pictures_shape():
    numpy = pytest.importorskip("numpy")
    for mode, shape, dtype in (("L", (48, 64), numpy.uint8), ("RGB", (48, 64, 3), numpy.uint8),
                               ("RGBA", (48, 64, 4), numpy.uint8), ("1", (48, 64), numpy.bool_)):
        picture = qveps.load(SAMPLE, mode=mode)
        interface = picture.__array_interface__
        assert interface["shape"] == shape == picture.shape
        through = numpy.asarray(types.SimpleNamespace(__array_interface__=interface))
        assert through.shape == shape and through.dtype == dtype and (through == picture.array).all()
        if sys.version_info >= (3, 12):
            assert numpy.asarray(picture).shape == shape and numpy.asarray(picture).dtype == dtype
        else:
            # NumPy reads a bytearray's buffer first, flat before Python 3.12.
            assert numpy.asarray(picture).shape == (len(picture),)
        try:
            from PIL import Image
        except ImportError:
            continue
        made = Image.fromarray(picture)
        assert (made.size, made.mode) == ((64, 48), mode)
        assert made.tobytes() == (bytes(picture) if mode != "1" else qveps._packed_bits(picture, 64, 48))


# -- The wheel

def test_the_wheel_says_what_it_needs_and_has_its_types(tmp_path):
    sys.path.insert(0, MODULE)
    try:
        import qveps_build
    finally:
        sys.path.remove(MODULE)
    import zipfile
    name = qveps_build.build_wheel(str(tmp_path))
    assert name == f"qveps-{qveps.__version__}-py3-none-any.whl"
    with zipfile.ZipFile(tmp_path / name) as wheel:
        files = wheel.namelist()
        metadata = wheel.read(f"qveps-{qveps.__version__}.dist-info/METADATA").decode()
        record = wheel.read(f"qveps-{qveps.__version__}.dist-info/RECORD").decode()
    assert "qveps/py.typed" in files and "qveps/py.typed," in record
    assert {f for f in files if f.startswith("qveps/")} >= {"qveps/__init__.py", "qveps/_library.py",
                                                           "qveps/_program.py", "qveps/dask.py", "qveps/_installed.py"}
    lines = metadata.splitlines()
    assert "Requires-Python: >=3.9" in lines
    assert 'Requires-Dist: numpy; extra == "numpy"' in lines and 'Requires-Dist: distributed; extra == "dask"' in lines
    assert {"Provides-Extra: numpy", "Provides-Extra: dask"} <= set(lines)
    assert f"Version: {qveps.__version__}" in lines


def test_the_version_is_the_librarys():
    assert qveps.__version__ == qveps.version() == "0.1.0"
    pyproject = open(os.path.join(MODULE, "pyproject.toml")).read()
    assert f'version = "{qveps.__version__}"' in pyproject
    assert 'requires-python = ">=3.9"' in pyproject


def test_the_code_is_python_3_9():
    import ast
    package = os.path.join(MODULE, "qveps")
    for entry in sorted(os.listdir(package)) + ["../qveps_build.py"]:
        if entry.endswith(".py"):
            source = open(os.path.join(package, entry)).read()
            ast.parse(source, entry, feature_version=(3, 9))
    assert os.path.exists(os.path.join(package, "py.typed"))
