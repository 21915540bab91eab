"""The qveps module over a built libqveps: QVEPS_LIBRARY names the library,
QVEPS_PROGRAM the command-line host it is checked against, QVEPS_SAMPLES the
bundled samples."""

import json
import os
import subprocess
import sys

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
        qveps.load(SAMPLE, mode="CMYK")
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
    context = qveps._Context({})
    context.close()
    context.close()
    with pytest.raises(TypeError):
        qveps._Context({"no_such_option": 1})


def test_what_is_not_as_asked_is_a_warning_and_failures_have_kinds(tmp_path):
    with pytest.warns(qveps.QvepsWarning) as caught:
        info = qveps.describe(SAMPLE, density=300)
    assert caught[0].message.kind == "option_ignored"
    assert info["warnings"] == [{"kind": "option_ignored", "message": str(caught[0].message)}]
    notes = tmp_path / "notes.eps"
    notes.write_bytes(b"just notes, long enough to be thirty bytes\n")
    with pytest.raises(qveps.Error) as failed:
        qveps.describe(str(notes))
    assert failed.value.error_kind == "not_eps"
