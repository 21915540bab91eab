"""Conversions: one file through libqveps in this process (convert), or
many at a time through the qveps program, each in a process of its own
(convert_many), which reports each file as a JSON line that becomes a
Result here. Both write every output aside and put it in place whole, and
take the same options by the same names."""

import dataclasses
import json
import os
import shutil
import signal
import subprocess
import sys
import typing
import warnings

from ._library import (ConversionResult, Context, Error, QvepsWarning, Request, _installed, argument_text,
                       formats, is_data, keyword_rows, library, path_bytes, status_code)
import ctypes

__all__ = ["Result", "find_program", "options_as_arguments", "convert_file", "convert_by_program", "convert_paths",
           "warn_of", "output_name"]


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
    """Keyword options as the program's, each value written as the library
    reads it: density=300 is --density 300, skip_postscript=True is
    --skip-postscript, to="png" is --to png. The options are checked by a
    request first, as a conversion checks them."""
    Request(options).close()
    arguments = []
    for keyword, value in options.items():
        if value is None or value is False or keyword not in keyword_rows():
            continue
        flag = "--" + keyword_rows()[keyword]["name"]
        arguments += [flag] if keyword_rows()[keyword]["value"] == "" else [flag, argument_text(keyword, value)]
    return arguments


def _die_with_parent():
    """In the child, before it runs: it ends when the process that started it does."""
    if sys.platform.startswith("linux"):
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _result_of(line, given):
    return Result(input=given, ok=line.get("ok", False), output=line.get("output"), width=line.get("width"),
                  height=line.get("height"), warnings=line.get("warnings", []), error=line.get("error"),
                  error_kind=line.get("error_kind"))


def warn_of(result, stacklevel=3):
    for warning in result.warnings:
        warnings.warn(QvepsWarning(warning["message"], warning["kind"]), stacklevel=stacklevel)


def _given_name(source):
    """The file's name, for messages: a path's, a file object's; None for bytes."""
    if isinstance(source, (str, os.PathLike)) or (isinstance(source, bytes) and not is_data(source)):
        return os.fsdecode(source)
    name = getattr(source, "name", None)
    return name if isinstance(name, str) else None


def convert_file(source, target, options):
    """One conversion through libqveps; a Result with the output's bytes as
    `data` when the target is a file object or None. Failures raise
    qveps.Error, naming the output where it could not be written."""
    to_object = target is None or hasattr(target, "write")
    if to_object and not options.get("to"):
        raise ValueError("converting to a file object or to bytes needs to=FORMAT")
    out = None if to_object else os.fspath(target)
    with Context(options, _given_name(source)) as c:
        c.open(source)
        data = None
        if to_object:
            memory, size = ctypes.c_void_p(), ctypes.c_size_t(0)
            status = c.lib.qveps_convert_to_memory(c.ctx, c.request.handle, ctypes.byref(memory), ctypes.byref(size))
            if status == 0:
                data = ctypes.string_at(memory, size.value)
                c.lib.qveps_free(memory)
        else:
            status = c.lib.qveps_convert(c.ctx, c.request.handle, path_bytes(out))
        if status != 0:
            raise c.error(status, out if _about_output(c, status, out) else None)
        made = ConversionResult(size=ctypes.sizeof(ConversionResult))
        c.lib.qveps_last_result(c.ctx, ctypes.byref(made))
        result = Result(input=source, ok=True, output=out, width=made.width or None, height=made.height or None,
                        warnings=c.warnings(), data=data)
    if target is not None and to_object:
        target.write(data)
    return result


def _about_output(context, status, out):
    """Whether a failed conversion's trouble is its output's: it could not be
    written (EWRITE), or its name is the one the library's words refuse."""
    if out is None:
        return False
    if status == status_code("EWRITE"):
        return True
    words = context.lib.qveps_last_error(context.ctx).decode("utf-8", "surrogateescape")
    return status == status_code("EINVAL") and out in words


# The kind of failure each of the program's exit statuses says, as it says
# them where it reports no file (cli/session.cpp's KindOfExit).
_KIND_OF_EXIT = {2: "usage", 3: "unreadable", 4: "not_written", 5: "too_large"}


def _program_failure(stderr, returncode, default):
    """The program's last words on standard error (its "qveps: " taken
    off) and the kind its exit status says."""
    lines = [line for line in stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    words = lines[-1].strip().removeprefix("qveps: ") if lines else ""
    return words or default, _KIND_OF_EXIT.get(returncode, "failed")


def output_name(name, to=None):
    """The name a batch gives an input's output, as `qveps convert -o DIR`
    does: NAME.EXT of the kind to= names, else EPS for a picture, else PNG;
    and that kind's name."""
    kind = library().qveps_batch_kind(os.fsencode(name), (to or "").encode())
    if kind is None:
        raise ValueError(f"to takes a kind written, not {to!r}")
    kind = kind.decode()
    extension = next(row["extensions"][0] for row in formats() if kind in row["names"])
    base = os.path.splitext(os.path.basename(name))[0]
    return (base or "output") + extension, kind


def _source_argument(source):
    """The program's IN for a path, bytes or a file object: a name, or "-"
    with the bytes for its standard input."""
    if isinstance(source, (bytes, bytearray, memoryview)) and is_data(source):
        return "-", bytes(source)
    if hasattr(source, "read"):
        return "-", source.read()
    path_bytes(source)
    return os.fspath(source), None


def convert_by_program(source, target, options):
    """One conversion in a process of the program's own, for a caller that
    may be killed outright (a cluster's worker): a Result, also for a
    conversion that failed, with the output's bytes as `data` when the
    target is None. Bytes come and go through the program's standard input
    and output, so that nothing is left of them (the program removes its own
    copies)."""
    name, stdin = _source_argument(source)
    to_memory = target is None
    if to_memory and not options.get("to"):
        raise ValueError("converting to bytes needs to=FORMAT")
    out = "-" if to_memory else os.fspath(target)
    path_bytes(out)
    done = subprocess.run([find_program(), "convert", "--json", "-q"] + options_as_arguments(options) + [name, out],
                          input=stdin, capture_output=True, preexec_fn=_die_with_parent if os.name == "posix" else None)
    report = done.stderr if to_memory else done.stdout
    text = report.decode("utf-8", "surrogateescape").splitlines()
    lines = [json.loads(line) for line in text if line.startswith("{")]
    if not lines:
        words, kind = _program_failure(done.stderr, done.returncode,
                                       f"the qveps program ended with status {done.returncode}")
        raise Error(words, status_code("EINVAL") if kind == "usage" else status_code("EWRITE") if
                    kind == "not_written" else 1, error_kind=kind, filename=out if kind == "not_written" else name)
    result = _result_of(lines[0], source)
    if result.ok and to_memory:
        result.data = done.stdout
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
        failure = child.stderr.read()
    words, kind = _program_failure(failure, child.returncode, "the conversion gave no report")
    if kind == "usage" and all(result is None for result in results):
        # Refused before any work (two inputs to one output, ...): a UsageError.
        raise Error(words if words != "the conversion gave no report" else "the qveps program refused the batch",
                    status_code("EINVAL"), error_kind="usage")
    # What the program said where it reported no file: the output directory
    # that does not exist, a signal, ...
    for index, result in enumerate(results):
        if result is None:
            results[index] = Result(input=inputs[index], ok=False, error=words, error_kind=kind)
    return results
