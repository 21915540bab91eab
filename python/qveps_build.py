"""A wheel of the qveps module, made with nothing but the standard library
(the build backend pyproject.toml names): the package's files, where the
library and the program of the tree it is built from lie, and the
metadata a wheel carries."""

import base64
import hashlib
import os
import re
import zipfile

NAME = "qveps"
HERE = os.path.dirname(os.path.abspath(__file__))
TAG = "py3-none-any"


def _version():
    """The module's __version__, the one place the version is written."""
    with open(os.path.join(HERE, NAME, "__init__.py"), encoding="utf-8") as module:
        return re.search(r'^__version__ = "([^"]+)"$', module.read(), re.M).group(1)


VERSION = _version()
# What each extra installs: `pip install "./python[dask]"`.
EXTRAS = {"numpy": ["numpy"], "dask": ["distributed"]}


def _built_here():
    """Where a build of this source tree put libqveps and the program."""
    tree = os.path.dirname(HERE)
    builds = [os.path.join(tree, "build", preset, "lib") for preset in ("release", "debug")]
    library = [os.environ["QVEPS_LIBRARY"]] if os.environ.get("QVEPS_LIBRARY") else []
    program = [os.environ["QVEPS_PROGRAM"]] if os.environ.get("QVEPS_PROGRAM") else []
    library += [os.path.join(b, "libqveps.so.1") for b in builds]
    program += [os.path.join(b, "qveps") for b in builds]
    return ("# Where libqveps and the qveps program of the tree this module was built from lie.\n"
            f"LIBRARY = {library!r}\nPROGRAM = {program!r}\n")


def _metadata():
    lines = [f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
             "Summary: Encapsulated PostScript files through the qveps filter\nLicense: MIT\n"
             "Requires-Python: >=3.9\n"]
    for extra, requirements in EXTRAS.items():
        lines.append(f"Provides-Extra: {extra}\n")
        lines += [f'Requires-Dist: {requirement}; extra == "{extra}"\n' for requirement in requirements]
    return "".join(lines)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _files():
    package = os.path.join(HERE, NAME)
    for entry in sorted(os.listdir(package)):
        # py.typed: the package's annotations are for type checkers (PEP 561).
        if (entry.endswith(".py") and entry != "_installed.py") or entry == "py.typed":
            with open(os.path.join(package, entry), "rb") as source:
                yield f"{NAME}/{entry}", source.read()
    yield f"{NAME}/_installed.py", _built_here().encode()
    info = f"{NAME}-{VERSION}.dist-info"
    yield f"{info}/METADATA", _metadata().encode()
    yield f"{info}/WHEEL", f"Wheel-Version: 1.0\nGenerator: qveps_build\nRoot-Is-Purelib: true\nTag: {TAG}\n".encode()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = f"{NAME}-{VERSION}-{TAG}.whl"
    record = f"{NAME}-{VERSION}.dist-info/RECORD"
    lines = []
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in _files():
            wheel.writestr(path, data)
            lines.append(_record_line(path, data))
        wheel.writestr(record, "\n".join(lines + [f"{record},,"]) + "\n")
    return name


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return build_wheel(wheel_directory, config_settings, metadata_directory)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []
