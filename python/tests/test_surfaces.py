"""Every surface the same: the C call (through ctypes, as a C host calls
it), the qveps program and the Python module give the same bytes and the
same warnings for each option, input and output of a table of cases; the
module's ctypes records are laid out as qveps.h's."""

import ctypes
import json
import os
import re
import shutil
import subprocess
import warnings

import pytest

import qveps
from qveps import _library

SAMPLES = os.environ["QVEPS_SAMPLES"]
TREE = os.path.dirname(SAMPLES)
PROGRAM = os.environ["QVEPS_PROGRAM"]
RASTER = os.path.join(SAMPLES, "picture.eps")
GREY = os.path.join(SAMPLES, "picture.pgm")
COLOUR = os.path.join(TREE, "tests", "data", "tools", "c64.ppm")
DRAWN = os.path.join(TREE, "tests", "data", "tools", "gp_small.eps")
BINARY = os.path.join(TREE, "tests", "data", "samples", "bin_writer_tiff.eps")
HAVE_GS = shutil.which("gs") is not None


def header_fields():
    """Each struct of qveps.h and its fields' names, in order."""
    text = open(os.path.join(TREE, "libqveps", "qveps.h")).read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    records = {}
    for name, body in re.findall(r"struct (qveps_\w+) \{(.*?)\};", text, flags=re.S):
        fields = []
        for declaration in body.split(";"):
            declaration = declaration.strip()
            if declaration:
                names = declaration.split(None, 1)[1] if not declaration.startswith("const") else \
                    declaration.split(None, 2)[2]
                fields += [re.sub(r"[\*\s]|\[.*\]", "", part) for part in names.split(",")]
        records[name] = fields
    return records


def test_the_ctypes_records_are_laid_out_as_the_header():
    layout = os.environ.get("QVEPS_RECORD_LAYOUT")
    if not layout:
        pytest.skip("no record_layout program in this build")
    made = {}
    for line in subprocess.run([layout], check=True, capture_output=True, text=True).stdout.splitlines():
        words = line.split()
        made[words[0]] = [int(word) for word in words[1:]]
    header = header_fields()
    assert set(_library.RECORDS) == set(header), "a record of qveps.h has no ctypes copy, or the reverse"
    for name, record in _library.RECORDS.items():
        fields = [field[0] for field in record._fields_]
        assert fields == header[name], name
        assert ctypes.sizeof(record) == made[name][0], name
        for field in fields:
            assert [getattr(record, field).offset, getattr(record, field).size] == made[f"{name}.{field}"], field


def program_words(words):
    """The library's words as the program spells its options: each option's
    phrase ("the density asked for", "the colour space cmyk asked for") its
    --name (and value)."""
    for row in sorted(_library.option_rows(), key=lambda row: -len(row["phrase"])):
        phrase = row["phrase"]
        if not phrase:
            continue
        if phrase.endswith(" asked for"):
            subject = re.escape(phrase[:-len(" asked for")])
            words = re.sub(subject + r" (\S+ )?asked for",
                           lambda m: "--" + row["name"] + (" " + m.group(1).strip() if m.group(1) else ""), words)
        else:
            words = words.replace(phrase, "--" + row["name"])
    return words


def by_c(source, target, options):
    """The conversion as a C host makes it: a request of the options' text,
    qveps_open_file, qveps_convert."""
    lib = _library.library()
    ctx, request = lib.qveps_ctx_new(), lib.qveps_request_new()
    try:
        for name, value in options.items():
            assert lib.qveps_request_set(request, name.encode(), value.encode()) == 0, name
        status = lib.qveps_open_file(ctx, source.encode())
        if status == 0:
            status = lib.qveps_convert(ctx, request, target.encode())
        said = [(lib.qveps_warning_kind(ctx, i).decode(), lib.qveps_warning(ctx, i).decode())
                for i in range(lib.qveps_warning_count(ctx))]
        kind = lib.qveps_error_kind(ctx).decode() if status != 0 else None
        return kind, said
    finally:
        lib.qveps_request_free(request)
        lib.qveps_ctx_free(ctx)


def by_program(source, target, options):
    arguments = []
    for name, value in options.items():
        arguments += [f"--{name}"] if value == "" else [f"--{name}", value]
    done = subprocess.run([PROGRAM, "convert", "--json", "-q"] + arguments + [source, target], capture_output=True)
    line = json.loads(done.stdout.decode().splitlines()[0])
    return (None if line["ok"] else line["error_kind"]), [(w["kind"], w["message"]) for w in line["warnings"]]


def by_python(source, target, options):
    keywords = {name.replace("-", "_"): (True if value == "" else value) for name, value in options.items()}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = qveps.convert(source, target, **keywords)
        except qveps.Error as error:
            return error.error_kind, []
    said = [(w.message.kind, str(w.message)) for w in caught if isinstance(w.message, qveps.QvepsWarning)]
    assert said == [(w["kind"], w["message"]) for w in result.warnings]
    return None, said


# (options, input, output extension, needs Ghostscript): each option through
# each input it means something to and one it does not.
CASES = [
    ({"density": "150"}, RASTER, "png", True),
    ({"density": "150x75"}, COLOUR, "eps", False),
    ({"density": "150"}, COLOUR, "png", False),
    ({"density": "150"}, DRAWN, "pdf", True),
    ({"width": "20"}, RASTER, "pgm", True),
    ({"width": "20"}, COLOUR, "pam", False),
    ({"height": "30", "skip-postscript": ""}, RASTER, "pgm", False),
    ({"fit": "30x30"}, DRAWN, "png", True),
    ({"antialias": "1"}, RASTER, "png", False),
    ({"antialias": "2"}, DRAWN, "ppm", True),
    ({"page": "1"}, DRAWN, "pdf", True),
    ({"page": "2"}, COLOUR, "png", False),
    ({"colorspace": "gray"}, COLOUR, "eps", False),
    ({"colorspace": "cmyk"}, COLOUR, "pam", False),
    ({"colorspace": "cmyk"}, DRAWN, "tif", True),
    ({"colorspace": "rgb"}, GREY, "png", False),
    ({"background": "none"}, DRAWN, "png", True),
    ({"background": "#336699"}, DRAWN, "jpg", True),
    ({"background": "black"}, COLOUR, "pdf", False),
    ({"colorspace": "gray", "background": "#336699"}, DRAWN, "pdf", True),
    ({"pdf-actions": "keep"}, DRAWN, "pdf", True),
    ({"pdf-actions": "keep"}, COLOUR, "png", False),
    ({"eps-level": "3"}, COLOUR, "eps", False),
    ({"eps-level": "2"}, COLOUR, "png", False),
    ({"preview": "tiff"}, GREY, "eps", False),
    ({"preview": "epsi", "eps-level": "2"}, COLOUR, "eps", False),
    ({"preview": "epsi", "preview-depth": "8"}, GREY, "eps", False),
    ({"preview": "tiff", "preview-depth": "8"}, GREY, "eps", False),
    ({"quality": "50"}, COLOUR, "jpg", False),
    ({"quality": "50"}, COLOUR, "png", False),
    ({"png-level": "9"}, COLOUR, "png", False),
    ({"png-level": "9"}, GREY, "tif", False),
    ({"title": "a title"}, GREY, "eps", False),
    ({"title": "a title"}, GREY, "webp", False),
    ({"max-pixels": "100"}, COLOUR, "png", False),
    ({"max-pixels": "100"}, RASTER, "pgm", False),
    ({"skip-postscript": ""}, BINARY, "png", False),
    ({"time-limit": "5", "require-isolation": ""}, DRAWN, "png", True),
    ({"read-buffer-size": "7"}, RASTER, "pgm", False),
    ({"strict": "", "antialias": "1"}, RASTER, "png", False),
    ({"strict": "", "quality": "50"}, COLOUR, "jpg", False),
    ({"to": "pgm"}, COLOUR, "out", False),
]


@pytest.mark.parametrize("options, source, extension, drawn", CASES,
                         ids=[f"{'+'.join(c[0])}-{os.path.basename(c[1])}-{c[2]}" for c in CASES])
def test_every_option_means_the_same_through_every_surface(options, source, extension, drawn, tmp_path):
    if drawn and not HAVE_GS:
        pytest.skip("no Ghostscript to draw PostScript with")
    if "require-isolation" in options and "isolated" not in subprocess.run(
            [PROGRAM, "--version"], capture_output=True, text=True).stdout:
        pytest.skip("bubblewrap cannot isolate Ghostscript here")
    outcomes, outputs = {}, {}
    for surface, convert in (("c", by_c), ("program", by_program), ("python", by_python)):
        target = str(tmp_path / f"{surface}.{extension}")
        kind, said = convert(source, target, options)
        outcomes[surface] = (kind, said)
        outputs[surface] = open(target, "rb").read() if os.path.exists(target) else None
    kind, said = outcomes["c"]
    assert outcomes["program"] == (kind, [(k, program_words(w)) for k, w in said])
    # Python raises a failure, with its kind; what went well warns.
    assert outcomes["python"] == (kind, said if kind is None else [])
    if kind is not None:
        assert outputs == {"c": None, "program": None, "python": None}
    elif extension != "pdf":  # a PDF carries the time it was made
        assert outputs["program"] == outputs["c"] == outputs["python"] and outputs["c"]


def test_python_takes_every_option_of_a_conversion_by_its_name():
    keywords = {name for name, row in qveps.options().items() if not row["program"]}
    assert keywords == set(_library.keyword_rows())
    for keyword in keywords:
        row = qveps.options()[keyword]
        with pytest.raises((ValueError, TypeError)) as refused:
            qveps.convert(RASTER, "never.png", **{keyword: object()}) if row["value"] else \
                qveps.convert(RASTER, "never.png", **{keyword: "yes"})
        assert "no option" not in str(refused.value), keyword
    with pytest.raises(TypeError, match="no option"):
        qveps.convert(RASTER, "never.png", no_such_option=1)
    assert not os.path.exists("never.png")


def header_functions():
    """Each function qveps.h declares and the number of its arguments."""
    text = open(os.path.join(TREE, "libqveps", "qveps.h")).read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    found = {}
    for name, arguments in re.findall(r"QVEPS_API[^;(]*?\b(qveps_\w+)\s*\(([^)]*)\)\s*;", text, flags=re.S):
        arguments = arguments.strip()
        found[name] = 0 if arguments in ("", "void") else arguments.count(",") + 1
    return found


def test_every_function_the_module_calls_is_typed_as_the_header_declares_it():
    """An untyped ctypes call passes pointers as C ints: each function the
    module calls has its signature, with as many arguments as qveps.h gives it."""
    package = os.path.dirname(os.path.abspath(qveps.__file__))
    called = set()
    for entry in os.listdir(package):
        if entry.endswith(".py"):
            called |= set(re.findall(r"\b(?:lib|library\(\))\.(qveps_\w+)", open(os.path.join(package, entry)).read()))
    typed = _library._signatures()
    assert called and called <= set(typed), sorted(called - set(typed))
    header = header_functions()
    for name, (arguments, _) in typed.items():
        assert name in header, name
        assert len(arguments) == header[name], name
