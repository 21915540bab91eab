"""Archives of EPS files converted on a Dask cluster (dask.distributed's own
scheduler and workers): each input one task, run on a worker as
`qveps convert` runs it, with the program's time and pixel limits.

    from distributed import Client
    import qveps.dask
    client = Client("scheduler:8786")
    results = qveps.dask.convert_many(client, paths, "/shared/png", to="png")
    results = qveps.dask.convert_many(client, [("a.eps", data)], to="pdf")   # bytes back in .data

Inputs are paths on storage every worker sees, or (name, bytes) pairs, so
that workers need no shared file system. One Result an input, in the
inputs' order: a file that fails is a Result with its error, and a task
whose worker died is retried by Dask (`retries`) before it is reported lost.
"""

import os
import typing

from ._library import Error
from ._program import Result, convert_file

__all__ = ["convert_many"]

# Outputs take the kind -t names, else as `qveps convert -o DIR` does:
# pictures become EPS, everything else PNG.
_PICTURE_EXTENSIONS = (".png", ".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".tif", ".tiff", ".jpg", ".jpeg", ".webp")


def _output_name(name, options):
    base, extension = os.path.splitext(os.path.basename(name))
    kind = options.get("to") or ("eps" if extension.lower() in _PICTURE_EXTENSIONS else "png")
    return (base or "output") + "." + kind, kind


def _convert_one(item, output_dir, options):
    """One input on a worker: a path, or a (name, bytes) pair."""
    name, source = (item[0], item[1]) if isinstance(item, tuple) else (os.fspath(item), item)
    out, kind = _output_name(name, options)
    asked = dict(options, to=kind)
    try:
        if output_dir is None:
            result = convert_file(source, None, asked)
        else:
            result = convert_file(source, os.path.join(os.fspath(output_dir), out), asked)
    except (Error, ValueError, OSError) as error:
        result = Result(input=name, ok=False, error=str(error), error_kind=getattr(error, "error_kind", "failed"))
    result.input = name
    return result


def convert_many(client, inputs: typing.Iterable, output_dir=None, retries: int = 2, **options) -> typing.List[Result]:
    """Each input converted by a task of its own on the client's cluster;
    the output written into output_dir (which every worker must see), or
    its bytes returned in each Result's `data` when output_dir is None."""
    items = list(inputs)
    if not items:
        return []
    futures = client.map(_convert_one, items, output_dir=output_dir, options=options, retries=retries, pure=False)
    results = []
    for item, future in zip(items, futures):
        try:
            results.append(future.result())
        except Exception as error:  # the task was lost past its retries
            name = item[0] if isinstance(item, tuple) else os.fspath(item)
            results.append(Result(input=name, ok=False, error=f"the task was lost: {error}", error_kind="failed"))
    return results
