"""Archives of EPS files converted on a Dask cluster (dask.distributed's own
scheduler and workers), run on the workers as `qveps convert` runs them,
with the program's time and pixel limits. Paths written into an output
directory go a few to a task, each run of them one batch of the program
(which starts once for them, and still converts each file in a process of
its own); every other input is a task of its own.

    from distributed import Client
    import qveps.dask
    client = Client("scheduler:8786")
    results = qveps.dask.convert_many(client, paths, "/shared/png", to="png")
    results = qveps.dask.convert_many(client, [("a.eps", data)], to="pdf")   # bytes back in .data

Inputs are paths on storage every worker sees, or (name, bytes) pairs, so
that workers need no shared file system. One Result an input, in the
inputs' order: a file that fails is a Result with its error, and a task
whose worker died is retried by Dask (`retries`) before it is reported lost.
Two inputs that would be written to one output refuse the batch before any
task, as the program refuses them (qveps.UsageError).
"""

import os
import typing

from ._library import Error, UsageError
from ._program import Result, convert_by_program, convert_paths, output_name
from . import _pickled_by_distributed

__all__ = ["convert_many"]

try:
    import distributed.protocol  # noqa: F401 (Pictures sent by pickle, whole, from this client too)
except ImportError:
    pass
else:
    _pickled_by_distributed()


def _output_name(name, options):
    return output_name(name, options.get("to"))


def _convert_one(item, output_dir, options):
    """One input on a worker: a path, or a (name, bytes) pair."""
    name, source = (item[0], item[1]) if isinstance(item, tuple) else (os.fspath(item), item)
    out, kind = _output_name(name, options)
    asked = dict(options, to=kind)
    try:
        target = None if output_dir is None else os.path.join(os.fspath(output_dir), out)
        result = convert_by_program(source, target, asked)
    except (Error, ValueError, OSError) as error:
        result = Result(input=name, ok=False, error=str(error), error_kind=getattr(error, "error_kind", "failed"))
    result.input = name
    return result


def _convert_run(paths, output_dir, options):
    """A run of paths on a worker, one batch of the program: a Result each."""
    try:
        results = convert_paths(paths, output_dir, 1, options, None)
    except (Error, ValueError, OSError) as error:
        kind = getattr(error, "error_kind", "failed")
        results = [Result(input=path, ok=False, error=str(error), error_kind=kind) for path in paths]
    for path, result in zip(paths, results):
        result.input = path
    return results


def _run_length(paths, client):
    """Paths a task: about four tasks for each of the cluster's threads, at
    most 16 paths each, so that the runs share the workers evenly."""
    try:
        threads = sum(client.nthreads().values())
    except Exception:  # a client that cannot say: one path a task
        threads = 0
    if threads < 1:
        return 1
    return max(1, min(16, paths // (4 * threads)))


def _refuse_clashes(names, items, output_dir, options):
    """Refuses, as `qveps convert -o DIR` does before any work, a batch in
    which two inputs would be written to one output (a/x.eps and b/x.eps
    both to DIR/x.png), or an output would replace one of the inputs."""
    seen = {}
    outputs = []
    for name in names:
        try:
            out = os.path.join(os.fspath(output_dir), _output_name(name, options)[0])
        except Error:
            # A client without libqveps cannot tell each output's kind: the
            # same name less its extension is taken to be the same output.
            out = os.path.join(os.fspath(output_dir), os.path.splitext(os.path.basename(name))[0] or "output") + \
                ".*"
        if out in seen:
            raise UsageError(f"two inputs would both be written to {out}; convert them apart "
                             f"({seen[out]} and {name})", 1, error_kind="usage")
        seen[out] = name
        outputs.append(out)
    # Where this process sees the files too: no output is one of the inputs.
    given = [(name, os.path.realpath(name)) for name, item in zip(names, items) if not isinstance(item, tuple)]
    paths = {real: name for name, real in given}
    for out in outputs:
        same = paths.get(os.path.realpath(out))
        if same is None and os.path.exists(out):
            same = next((name for name, _ in given if os.path.exists(name) and os.path.samefile(name, out)), None)
        if same is not None:
            raise UsageError(f"{out} is the input {same} of this run, which the output would replace; write it to "
                             "another name", 1, error_kind="usage")


def convert_many(client, inputs: typing.Iterable, output_dir=None, retries: int = 2, **options) -> typing.List[Result]:
    """Each input converted on the client's cluster; the output written
    into output_dir (which every worker must see), or its bytes returned in
    each Result's `data` when output_dir is None.

    Two inputs that would be written to one output (a/x.eps and b/x.eps both
    to output_dir/x.png), or an output that would replace an input, refuse
    the whole batch before any task is submitted: a qveps.UsageError (a
    qveps.Error and a ValueError) in the words of `qveps convert -o DIR`,
    which refuses such a batch so, and of qveps.convert_many. Not failed
    Results for the clashing inputs: which of the two would have been
    written is no choice to make for the caller, a batch half done and half
    refused is harder to put right than one not started, and a mistake in
    the arguments is an exception where the failure of one file is not."""
    items = list(inputs)
    if not items:
        return []
    names = [item[0] if isinstance(item, tuple) else os.fspath(item) for item in items]
    if output_dir is not None:
        _refuse_clashes(names, items, output_dir, options)
    batched = [] if output_dir is None else [i for i, item in enumerate(items) if not isinstance(item, tuple)]
    alone = sorted(set(range(len(items))) - set(batched))
    length = _run_length(len(batched), client)
    runs = [batched[at:at + length] for at in range(0, len(batched), length)]
    run_futures = client.map(_convert_run, [[names[i] for i in run] for run in runs], output_dir=output_dir,
                             options=options, retries=retries, pure=False)
    alone_futures = client.map(_convert_one, [items[i] for i in alone], output_dir=output_dir, options=options,
                               retries=retries, pure=False)
    results = [None] * len(items)

    def lost(index, error):
        return Result(input=names[index], ok=False, error=f"the task was lost: {error}", error_kind="failed")

    for run, future in zip(runs, run_futures):
        try:
            for index, result in zip(run, future.result()):
                results[index] = result
        except Exception as error:  # the task was lost past its retries
            for index in run:
                results[index] = lost(index, error)
    for index, future in zip(alone, alone_futures):
        try:
            results[index] = future.result()
        except Exception as error:
            results[index] = lost(index, error)
    return results
