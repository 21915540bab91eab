"""Conversions through the qveps program: one file (convert), or many at a
time in processes of their own (convert_many). The program writes every
output aside and puts it in place whole, and reports each file as a JSON
line, which becomes a Result here."""

import dataclasses
import json
import os
import shutil
import signal
import subprocess
import sys
import typing
import warnings

from ._library import Error, QvepsWarning, _installed, is_data, path_bytes

__all__ = ["Result", "find_program", "options_as_arguments", "convert_file", "convert_paths", "warn_of"]


@dataclasses.dataclass
class Result:
    """How one conversion went: the input as given, ok, the output's name
    (and its bytes as `data` where no output directory was given), the
    picture's size, the warnings ([{"kind", "message"}]), or the error in
    words and its kind."""

    input: typing.Any
    ok: bool
    output: typing.Optional[str] = None
    width: typing.Optional[int] = None
    height: typing.Optional[int] = None
    warnings: list = dataclasses.field(default_factory=list)
    error: typing.Optional[str] = None
    error_kind: typing.Optional[str] = None
    data: typing.Optional[bytes] = None


def find_program():
    """The qveps program: QVEPS_PROGRAM, else the one this installation
    records, else the first on PATH."""
    found = os.environ.get("QVEPS_PROGRAM") or _installed("PROGRAM") or shutil.which("qveps")
    if not found:
        raise Error("the qveps program is not installed (set QVEPS_PROGRAM to it)", 3, error_kind="missing_filter")
    return found


def options_as_arguments(options):
    """Keyword options as the program's: density=300 is --density 300,
    skip_postscript=True is --skip-postscript, to="png" is -t png."""
    arguments = []
    for name, value in options.items():
        if value is None or value is False:
            continue
        flag = "-t" if name == "to" else "--" + name.replace("_", "-")
        arguments += [flag] if value is True else [flag, str(value)]
    return arguments


def _die_with_parent():
    """In the child, before it runs: it ends when the process that started it does."""
    if sys.platform.startswith("linux"):
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _run(arguments, stdin=None):
    return subprocess.run([find_program()] + arguments, input=stdin, capture_output=True,
                          preexec_fn=_die_with_parent if os.name == "posix" else None)


def _result_of(line, given):
    return Result(input=given, ok=line.get("ok", False), output=line.get("output"), width=line.get("width"),
                  height=line.get("height"), warnings=line.get("warnings", []), error=line.get("error"),
                  error_kind=line.get("error_kind"))


def warn_of(result, stacklevel=3):
    for warning in result.warnings:
        warnings.warn(QvepsWarning(warning["message"], warning["kind"]), stacklevel=stacklevel)


def _source_argument(source):
    """The program's IN for a path, bytes or a file object: a name, or "-"
    with the bytes for its standard input."""
    if isinstance(source, (bytes, bytearray, memoryview)) and is_data(source):
        return "-", bytes(source)
    if hasattr(source, "read"):
        return "-", source.read()
    path_bytes(source)
    return os.fspath(source), None


def convert_file(source, target, options):
    """One conversion; a Result with the output's bytes as `data` when the
    target is a file object or None. Bytes come and go through the program's
    standard input and output, so that nothing is left of them should this
    process be killed (the program removes its own copies)."""
    name, stdin = _source_argument(source)
    to_object = target is None or hasattr(target, "write")
    if to_object and not options.get("to"):
        raise ValueError("converting to a file object or to bytes needs to=FORMAT")
    if not to_object:
        path_bytes(target)
    out = "-" if to_object else os.fspath(target)
    done = _run(["convert", "--json", "-q"] + options_as_arguments(options) + [name, out], stdin)
    report = done.stderr if to_object else done.stdout
    text = report.decode("utf-8", "surrogateescape").splitlines()
    lines = [json.loads(line) for line in text if line.startswith("{")]
    if not lines:
        words = " ".join(line.removeprefix("qveps: ") for line in text if line)
        if not to_object:
            words = done.stderr.decode("utf-8", "replace").strip().removeprefix("qveps: ") or words
        raise Error(words or f"the qveps program ended with status {done.returncode}", 1,
                    error_kind="usage" if done.returncode == 2 else "failed", filename=name)
    result = _result_of(lines[0], source)
    if result.ok and to_object:
        result.data = done.stdout
        if target is not None:
            target.write(result.data)
        result.output = None
    return result


def convert_paths(inputs, output_dir, workers, options, progress):
    """Many files into output_dir, `workers` at a time; one Result an input,
    in the inputs' order, also for those that failed."""
    names = []
    for given in inputs:
        path_bytes(given)
        names.append(os.fspath(given))
    if not names:
        return []
    arguments = ["convert", "--json", "-q"] + options_as_arguments(options)
    if workers:
        arguments += ["-j", str(int(workers))]
    arguments += ["-o", os.fspath(output_dir), "--"] + names
    results = [None] * len(names)
    with subprocess.Popen([find_program()] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=_die_with_parent if os.name == "posix" else None) as child:
        for count, text in enumerate(child.stdout, 1):
            line = json.loads(text.decode("utf-8", "surrogateescape"))
            index = line.get("index", -1)
            if 0 <= index < len(results):
                results[index] = _result_of(line, inputs[index])
            if progress is not None:
                progress(count, len(names))
        failure = child.stderr.read().decode("utf-8", "replace").strip()
    if child.returncode == 2 and all(result is None for result in results):
        raise Error(failure.removeprefix("qveps: ") or "the qveps program refused the batch", 1, error_kind="usage")
    for index, result in enumerate(results):
        if result is None:
            results[index] = Result(input=inputs[index], ok=False, error="the conversion gave no report",
                                    error_kind="failed")
    return results
