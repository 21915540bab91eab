"""The qveps module over a built libqveps: QVEPS_LIBRARY names the library,
QVEPS_PROGRAM the command-line host it is checked against, QVEPS_SAMPLES the
bundled samples."""

import json
import os
import shutil
import subprocess
import sys
import warnings

import pytest

import qveps

SAMPLES = os.environ["QVEPS_SAMPLES"]
SAMPLE = os.path.join(SAMPLES, "picture.eps")
PROGRAM = os.environ["QVEPS_PROGRAM"]


def program_pgm(path, tmp_path):
    """The grey pixels of the command-line host's conversion."""
    out = tmp_path / "reference.pgm"
    subprocess.run([PROGRAM, "convert", path, str(out)], check=True)
    data = out.read_bytes()
    return data[len(data) - 64 * 48:]


def test_describe_gives_the_facts_of_info_json():
    info = qveps.describe(SAMPLE)
    line = json.loads(subprocess.run([PROGRAM, "info", "--json", SAMPLE], check=True, capture_output=True).stdout)
    assert line.pop("schema") == 1 and line.pop("ok") is True
    assert info == line
    assert info["format"] == {"name": "EPS raster", "code": 16}
    assert (info["width"], info["height"], info["color_model"]) == (64, 48, "grey")


@pytest.mark.parametrize("mode, channels", [("L", 1), ("RGB", 3)])
def test_load_in_both_modes(mode, channels, tmp_path):
    picture = qveps.load(SAMPLE, mode=mode)
    assert (picture.width, picture.height, picture.mode) == (64, 48, mode)
    assert len(picture.data) == 64 * 48 * channels
    grey = program_pgm(SAMPLE, tmp_path)
    assert picture.data[::channels] == grey


def test_the_array_follows_numpy(monkeypatch):
    numpy = pytest.importorskip("numpy")
    picture = qveps.load(SAMPLE, mode="RGB")
    assert picture.array.shape == (48, 64, 3) and picture.array.dtype == numpy.uint8
    assert picture.array[0, 0, 0] == picture.data[0]
    # Without NumPy the bytes are all there is.
    monkeypatch.setitem(sys.modules, "numpy", None)
    assert qveps.load(SAMPLE).array is None


def test_save_and_load_back(tmp_path):
    grey = bytes((x * 7 + y * 13) & 0xFF for y in range(9) for x in range(11))
    rgb = bytes(v for v in grey for _ in range(3))
    for mode, data in (("L", grey), ("RGB", rgb)):
        path = tmp_path / f"{mode}.eps"
        qveps.save(path, 11, 9, data, mode=mode)
        back = qveps.load(path)
        assert (back.width, back.height, back.data) == (11, 9, grey)


def test_errors_carry_the_status(tmp_path):
    with pytest.raises(qveps.Error) as missing:
        qveps.load(tmp_path / "absent.eps")
    assert missing.value.status == "EREAD" and missing.value.filter_status == -10
    assert "No such file or directory" in str(missing.value)
    notes = tmp_path / "notes.eps"
    notes.write_text("just some notes, long enough for thirty bytes\n")
    with pytest.raises(qveps.Error) as refused:
        qveps.describe(notes)
    assert refused.value.status == "EFORMAT" and refused.value.code == 6
    assert str(refused.value).startswith("not an EPS file")
    with pytest.raises(qveps.Error) as large:
        qveps.load(SAMPLE, max_pixels=10)
    assert large.value.status == "ETOOLARGE"
    with pytest.raises(ValueError):
        qveps.load(SAMPLE, mode="P")
    with pytest.raises(ValueError):
        qveps.save(tmp_path / "short.eps", 4, 4, b"\0" * 15)
    with pytest.raises(TypeError):
        qveps.describe(SAMPLE, colour=True)
    assert qveps.version() == "0.1.0"


def claimed_raster(tmp_path, width, height):
    """A small hex raster EPS whose prolog claims width x height samples."""
    path = tmp_path / f"claims-{width}x{height}.eps"
    path.write_bytes(
        b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
        + f"/picstr {width} string def\n{width} {height} 8 [{width} 0 0 -{height} 0 {height}]\n".encode()
        + b"{currentfile picstr readhexstring pop} image\n" + b"00" * 2000 + b"\n")
    return path


@pytest.mark.parametrize("width, height", [(20000, 20000), (60000, 60000), (2**31 - 1, 1), (2**31 - 1, 2**31 - 1)])
def test_the_pixel_limit_stands_before_any_allocation(width, height, tmp_path):
    path = claimed_raster(tmp_path, width, height)
    for mode in ("L", "RGB"):
        with pytest.raises(qveps.Error) as caught:
            qveps.load(str(path), mode=mode)
        assert caught.value.status == "ETOOLARGE", caught.value


def test_a_size_past_memory_is_an_error(tmp_path):
    path = claimed_raster(tmp_path, 2**31 - 1, 2**31 - 1)
    with pytest.raises(qveps.Error) as caught:
        qveps.load(str(path), mode="RGB", max_pixels=2**62)
    assert caught.value.status in ("ETOOLARGE", "ENOMEM"), caught.value


def test_a_nul_in_a_name_is_refused_as_open_refuses_it(tmp_path):
    for call in (lambda: qveps.describe("picture\0.eps"), lambda: qveps.load(b"a\0b"),
                 lambda: qveps.save(str(tmp_path) + "/x\0.eps", 1, 1, b"\0")):
        with pytest.raises(ValueError):
            call()
    assert os.listdir(tmp_path) == []


def test_a_context_is_released_once():
    context = qveps._library.Context({})
    context.close()
    context.close()
    with pytest.raises(TypeError):
        qveps._library.Context({"no_such_option": 1})


def test_what_is_not_as_asked_is_a_warning_and_failures_have_kinds(tmp_path):
    with pytest.warns(qveps.QvepsWarning) as caught:
        info = qveps.describe(SAMPLE, antialias=1)
    assert caught[0].message.kind == "option_ignored"
    assert info["warnings"] == [{"kind": "option_ignored", "message": str(caught[0].message)}]
    notes = tmp_path / "notes.eps"
    notes.write_bytes(b"just notes, long enough to be thirty bytes\n")
    with pytest.raises(qveps.Error) as failed:
        qveps.describe(str(notes))
    assert failed.value.error_kind == "not_eps"


def test_every_kind_of_source(tmp_path):
    data = open(SAMPLE, "rb").read()
    import io
    import pathlib
    expected = qveps.load(SAMPLE)
    for source in (SAMPLE, os.fsencode(SAMPLE), pathlib.Path(SAMPLE), data, bytearray(data), memoryview(data),
                   io.BytesIO(data), open(SAMPLE, "rb")):
        assert qveps.describe(source if not hasattr(source, "seek") else io.BytesIO(data))["width"] == 64
        assert qveps.load(source) == expected, type(source)
    with pytest.raises(TypeError):
        qveps.load(io.StringIO("%!PS-Adobe-3.0"))


def test_a_picture_is_its_pixels(tmp_path):
    picture = qveps.load(SAMPLE, mode="RGB")
    assert isinstance(picture, bytearray) and picture.data is picture
    assert (picture.size, picture.mode, picture.dpi) == ((64, 48), "RGB", (96.0, 96.0))
    assert picture.info["format"]["code"] == 16 and picture.info["file"] == SAMPLE
    view = memoryview(picture)
    assert view.nbytes == 64 * 48 * 3 and not view.readonly
    numpy = pytest.importorskip("numpy")
    array = picture.array
    array[0, 0] = (1, 2, 3)
    assert picture[:3] == b"\x01\x02\x03", "the array is the picture's own bytes"
    path = tmp_path / "from-array.eps"
    qveps.save(path, numpy.full((5, 7), 200, dtype=numpy.uint8))
    assert qveps.load(path).size == (7, 5)
    import io
    sink = io.BytesIO()
    qveps.save(sink, qveps.load(SAMPLE))
    assert sink.getvalue().startswith(b"%!PS-Adobe-3.0 EPSF-3.0")
    assert qveps.load(sink.getvalue()) == qveps.load(SAMPLE)


def test_errors_are_os_errors_that_name_the_file(tmp_path):
    missing = str(tmp_path / "absent.eps")
    with pytest.raises(OSError) as caught:
        qveps.describe(missing)
    assert isinstance(caught.value, qveps.Error)
    assert caught.value.filename == missing and caught.value.error_kind == "unreadable"
    with pytest.raises(qveps.Error) as from_bytes:
        qveps.load(b"%!PS-Adobe-3.0 EPSF-3.0\nand nothing that draws\n", skip_postscript=True)
    assert from_bytes.value.filename is None


def test_convert_takes_and_gives_paths_bytes_and_files(tmp_path):
    out = tmp_path / "sample.pgm"
    result = qveps.convert(SAMPLE, out)
    assert result.ok and (result.width, result.height) == (64, 48) and result.output == str(out)
    assert out.read_bytes() == qveps.convert(open(SAMPLE, "rb").read(), to="pgm").data
    with pytest.raises(ValueError):
        qveps.convert(SAMPLE)
    bad = tmp_path / "bad.eps"
    bad.write_bytes(b"neither EPS nor a picture, at thirty bytes")
    with pytest.raises(qveps.Error) as failed:
        qveps.convert(bad, tmp_path / "bad.png")
    assert failed.value.error_kind == "not_eps" and not (tmp_path / "bad.png").exists()


def test_convert_many_gives_a_result_for_each_input_in_order(tmp_path):
    bad = tmp_path / "bad.eps"
    bad.write_bytes(b"neither EPS nor a picture, at thirty bytes")
    inputs = [SAMPLE, str(bad), SAMPLE.replace("picture.eps", "absent.eps")]
    out = tmp_path / "out"
    out.mkdir()
    results = qveps.convert_many(inputs, out, workers=2, to="pgm")
    assert [r.input for r in results] == inputs
    assert [r.ok for r in results] == [True, False, False]
    assert results[1].error_kind == "not_eps" and results[2].error_kind == "unreadable"
    assert sorted(os.listdir(out)) == ["picture.pgm"]


def test_threads_each_load_whole_pictures():
    import concurrent.futures
    expected = qveps.load(SAMPLE)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        loaded = list(pool.map(lambda _: qveps.load(SAMPLE), range(16)))
    assert all(picture == expected for picture in loaded)


def test_pip_installs_the_module_offline_into_a_fresh_environment(tmp_path):
    venv = pytest.importorskip("venv")
    environment = tmp_path / "env"
    try:
        venv.EnvBuilder(with_pip=True).create(environment)
    except Exception as error:  # no ensurepip on this system
        pytest.skip(f"no virtual environment with pip here: {error}")
    python = environment / "bin" / "python"
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    offline = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    subprocess.run([str(python), "-m", "pip", "install", "-q", source], check=True, env=offline, timeout=120)
    script = ("import qveps, sys; r = qveps.convert(sys.argv[1], to='pgm'); "
              "print(qveps.describe(sys.argv[1])['width'], r.width, len(r.data))")
    done = subprocess.run([str(python), "-c", script, SAMPLE], check=True, capture_output=True, env=os.environ,
                          cwd=str(tmp_path), timeout=120)
    assert done.stdout.split()[:2] == [b"64", b"64"]
    # What the wheel says of itself, as pip installed it: the extras' needs,
    # the version, the marker of a typed package.
    script = ("import importlib.metadata as m, os, qveps; print(m.version('qveps'), qveps.__version__, "
              "os.path.exists(os.path.join(os.path.dirname(qveps.__file__), 'py.typed')), "
              "sorted(m.requires('qveps')), m.metadata('qveps')['Requires-Python'])")
    done = subprocess.run([str(python), "-c", script], check=True, capture_output=True, text=True, cwd=str(tmp_path),
                          timeout=120)
    assert done.stdout.strip() == ("0.1.0 0.1.0 True ['distributed; extra == \"dask\"', 'numpy; extra == \"numpy\"'] "
                                   ">=3.9")
    # An extra brings in what it names: offline, pip looks for distributed.
    wanted = subprocess.run([str(python), "-m", "pip", "install", "--dry-run", source + "[dask]"], capture_output=True,
                            text=True, env=offline, timeout=120)
    assert wanted.returncode != 0 and "distributed" in wanted.stderr, wanted.stderr


def _eps_text(path):
    with open(path, "rb") as f:
        return f.read()


def test_save_keeps_each_mode(tmp_path):
    """Each mode is written as it is and read back so (level 1: the filter
    reads it itself); transparency lies on the background, with a warning."""
    w, h = 9, 4
    grey = bytes((x * 29 + y * 7) & 0xFF for y in range(h) for x in range(w))
    rgb = bytes(v for i, g in enumerate(grey) for v in (g, 255 - g, (g * 3) & 0xFF))
    bits = bytes([0b10110000, 0b10000000] * h)  # 1 white, 0 black
    bit_grey = bytes(255 if (bits[2 * y + x // 8] >> (7 - x % 8)) & 1 else 0 for y in range(h) for x in range(w))
    cases = [("1", bits, bit_grey, "L"), ("L", grey, grey, "L"), ("RGB", rgb, rgb, "RGB"),
             ("LA", bytes(v for g in grey for v in (g, 255)), grey, "L"),
             ("RGBA", bytes(v for i in range(w * h) for v in (*rgb[3 * i:3 * i + 3], 255)), rgb, "RGB")]
    for mode, data, expected, back in cases:
        path = tmp_path / f"mode-{mode}.eps"
        qveps.save(path, w, h, data, mode=mode, title="a test")
        assert b"%%Title: (a test)" in _eps_text(path), mode
        assert bytes(qveps.load(path, mode=back)) == expected, mode
    # A colour file loaded with no mode comes as grey, and says so.
    with pytest.warns(qveps.QvepsWarning, match="loaded as grey") as said:
        assert qveps.load(tmp_path / "mode-RGB.eps").mode == "L"
    assert said[0].message.kind == "made_grey"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        qveps.load(tmp_path / "mode-RGB.eps", mode="L")
        qveps.load(tmp_path / "mode-L.eps")
    # Grey with nothing asked: the filter's own file.
    plain = tmp_path / "plain.eps"
    qveps.save(plain, w, h, grey, mode="L")
    assert _eps_text(plain).startswith(b"%!PS-Adobe-3.0 EPSF-3.0\r\n%%TemplateBox:")
    with pytest.warns(qveps.QvepsWarning, match="transparent") as said:
        qveps.save(tmp_path / "clear.eps", 2, 1, b"\x00\x00\xc8\xff", mode="LA", background="#336699")
    assert said[0].message.kind == "alpha_composed"
    assert bytes(qveps.load(tmp_path / "clear.eps", mode="RGB")) == b"\x33\x66\x99\xc8\xc8\xc8"


def test_save_levels_previews_and_size(tmp_path):
    rgb = bytes(range(256)) * 3
    path = tmp_path / "sized.eps"
    qveps.save(path, 16, 16, rgb, mode="RGB", dpi=(300, 150))
    text = _eps_text(path)
    assert b"%%HiResBoundingBox: 0 0 3.84 7.68\n" in text and b"%%BoundingBox: 0 0 4 8\n" in text
    for level in (2, 3):
        qveps.save(tmp_path / f"level{level}.eps", 16, 16, rgb, mode="RGB", eps_level=level)
        assert b"%%LanguageLevel: " + str(level).encode() in _eps_text(tmp_path / f"level{level}.eps")
    try:
        qveps.save(tmp_path / "preview.eps", 16, 16, rgb, mode="RGB", preview="tiff")
    except qveps.Error as error:
        assert "this build of qveps has no" in str(error)
    else:
        assert _eps_text(tmp_path / "preview.eps").startswith(b"\xc5\xd0\xd3\xc6")
    for wrong in ({"eps_level": 4}, {"preview": "gif"}, {"background": "red"}, {"dpi": -1}):
        with pytest.raises((qveps.Error, ValueError)):
            qveps.save(tmp_path / "wrong.eps", 16, 16, rgb, mode="RGB", **wrong)
    assert not (tmp_path / "wrong.eps").exists()


def test_save_takes_arrays_of_each_shape(tmp_path):
    numpy = pytest.importorskip("numpy")
    cases = [(numpy.eye(5, dtype=bool), "L", numpy.eye(5, dtype=numpy.uint8) * 255),
             (numpy.full((3, 4, 3), (10, 20, 30), dtype=numpy.uint8), "RGB", None),
             (numpy.full((3, 4, 4), (10, 20, 30, 255), dtype=numpy.uint8), "RGB", None)]
    for index, (array, back, expected) in enumerate(cases):
        path = tmp_path / f"array{index}.eps"
        qveps.save(path, array)
        loaded = qveps.load(path, mode=back).array
        want = expected if expected is not None else array[..., :3]
        assert (loaded == want).all(), index


def test_sizes_modes_and_pages_as_asked(tmp_path):
    """The drawing options of load and convert: a size the library scales a
    raster to, modes with alpha and inks, a page, PDF."""
    scaled = qveps.load(SAMPLE, skip_postscript=True, width=32)
    assert scaled.size == (32, 24)
    with_alpha = qveps.load(SAMPLE, mode="RGBA", skip_postscript=True)
    assert len(with_alpha) == 64 * 48 * 4 and with_alpha[3] == 255
    numpy = pytest.importorskip("numpy")
    assert with_alpha.array.shape == (48, 64, 4)
    inks = qveps.load(SAMPLE, mode="CMYK", skip_postscript=True, density=(48, 48))
    assert inks.size == (32, 24) and inks.array.shape == (24, 32, 4)
    if not shutil.which("gs"):
        return
    page = tmp_path / "clear.eps"
    page.write_bytes(b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 20\n10 5 20 10 rectfill\n")
    clear = qveps.load(page, mode="LA", transparent=True)
    assert clear[1] == 0, "the unpainted corner is transparent"
    pdf = qveps.convert(page, tmp_path / "clear.pdf")
    assert pdf.ok and (tmp_path / "clear.pdf").read_bytes().startswith(b"%PDF-")
    small = qveps.convert(page, tmp_path / "small.png", fit="20x20", background="none")
    assert (small.width, small.height) == (20, 10)
