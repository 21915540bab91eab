"""qveps.dask on a LocalCluster of worker processes: every input one result,
in order, also with a worker killed mid-run; nothing left behind."""

import os
import signal
import subprocess
import time

import pytest

import qveps
import qveps.dask

distributed = pytest.importorskip("distributed")

SAMPLE = os.path.join(os.environ["QVEPS_SAMPLES"], "picture.eps")


def inputs_of(tmp_path):
    """60 files: good, bad and hostile, as paths and as (name, bytes) pairs."""
    good = open(SAMPLE, "rb").read()
    bad = b"neither EPS nor a picture, at thirty bytes or more"
    forever = b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{ 1 pop } loop\n"
    claims = (b"%!PS-Adobe-3.0 EPSF-3.0\n/picstr 60000 string def\n60000 60000 8 [60000 0 0 -60000 0 60000]\n"
              b"{currentfile picstr readhexstring pop} image\n00\n")
    kinds = [("good", good, True), ("bad", bad, False), ("forever", forever, False), ("claims", claims, False)]
    items, expected = [], []
    for i in range(60):
        kind, data, ok = kinds[0] if i % 3 else kinds[1 + (i // 3) % 3]
        name = f"{kind}-{i:02d}.eps"
        if i % 2:
            path = tmp_path / name
            path.write_bytes(data)
            items.append(str(path))
        else:
            items.append((name, data))
        expected.append((name, ok))
    return items, expected


def our_processes(marker):
    done = subprocess.run(["pgrep", "-a", "-f", marker], capture_output=True, text=True)
    return [line for line in done.stdout.splitlines() if "pgrep" not in line]


def test_a_cluster_converts_every_file_once_in_order(tmp_path, monkeypatch):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp))
    out = tmp_path / "out"
    out.mkdir()
    items, expected = inputs_of(tmp_path)
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        pids = list(client.run(os.getpid).values())
        futures_done = client.submit(lambda: None)
        futures_done.result()
        # One worker killed while the conversions run: its tasks are retried elsewhere.
        import threading
        killer = threading.Timer(1.0, lambda: os.kill(pids[0], signal.SIGKILL))
        killer.start()
        results = qveps.dask.convert_many(client, items, str(out), to="pgm", time_limit=2)
        killer.join()
        in_memory = qveps.dask.convert_many(client, items[:4], None, to="pgm", time_limit=2)
    given = [item[0] if isinstance(item, tuple) else item for item in items]
    assert [(r.input, r.ok) for r in results] == [(g, ok) for g, (_, ok) in zip(given, expected)]
    assert all(r.error_kind for r in results if not r.ok)
    assert {r.error_kind for r in results if not r.ok} >= {"not_eps", "time_limit", "too_large"}
    written = sorted(os.listdir(out))
    assert written == sorted(n.replace(".eps", ".pgm") for n, ok in expected if ok)
    assert [r.data is not None for r in in_memory] == [ok for _, ok in expected[:4]]
    assert in_memory[1].data == (out / expected[1][0].replace(".eps", ".pgm")).read_bytes()
    deadline = time.time() + 10
    while (os.listdir(tmp) or our_processes(str(tmp))) and time.time() < deadline:
        time.sleep(0.1)
    assert os.listdir(tmp) == [] and our_processes(str(tmp)) == []


def test_pictures_and_errors_come_back_from_workers_whole(tmp_path):
    """What a worker gives back is what the call gives here: a Picture with
    its size, mode, dpi and info; the FileNotFoundError of a missing file,
    errno and name kept."""
    missing = str(tmp_path / "absent.eps")
    expected = qveps.load(SAMPLE, mode="RGB")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        picture = client.submit(qveps.load, SAMPLE, mode="RGB").result()
        failed = client.submit(qveps.load, missing)
        with pytest.raises(FileNotFoundError) as caught:
            failed.result()
        # Two of one name are refused before any task.
        with pytest.raises(qveps.UsageError):
            qveps.dask.convert_many(client, [SAMPLE, ("other/picture.eps", b"")], str(tmp_path), to="png")
    assert type(picture) is qveps.Picture and picture == expected
    assert (picture.size, picture.mode, picture.dpi, picture.info) == (expected.size, "RGB", expected.dpi,
                                                                       expected.info)
    error = caught.value
    assert isinstance(error, qveps.Error) and (error.errno, error.filename) == (2, missing)
    assert (error.status, error.error_kind) == ("EREAD", "unreadable") and "No such file" in str(error)
    assert os.listdir(tmp_path) == []
