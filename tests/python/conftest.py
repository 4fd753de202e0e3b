"""Shared helpers of the keoutil module's tests: trees made on the spot, the
identifier computed without the library, and keoutil itself for comparison.

Run with Debian's /usr/bin/python3 -m pytest, PYTHONPATH at the build tree's
python folder (ctest sets it, and KEOUTIL to the tool)."""

import hashlib
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import uuid

import pytest

NAMESPACE = uuid.UUID("02efb837-af4f-4661-86dc-25cb518ce4a6")
BLOCK = 4 << 20
# A name with bytes that are not UTF-8, a backslash and a newline.
ODD_NAME = b"odd\xff\xfe\\name\nA.MXF"


def reference_umid(path) -> str:
    """The identifier of a file from its sampled blocks, as the reference host
    makes it: version-5 over SHA-1 of the namespace and the blocks."""
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        data = file.read(BLOCK)
        if size > 2 * BLOCK:
            file.seek((size - BLOCK) // 2)
            data += file.read(BLOCK)
        if size > BLOCK:
            file.seek(size - BLOCK)
            data += file.read(BLOCK)
    digest = hashlib.sha1(NAMESPACE.bytes + data).digest()
    return str(uuid.UUID(bytes=digest[:16], version=5))


def write(path, data=b"") -> str:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    return path


def bind_socket(path) -> socket.socket:
    """A Unix socket at path, bound from its folder: a path in a build tree
    can be longer than a socket's address holds."""
    server = socket.socket(socket.AF_UNIX)
    here = os.getcwd()
    os.chdir(os.path.dirname(path))
    try:
        server.bind(os.path.basename(path))
    finally:
        os.chdir(here)
    return server


@pytest.fixture
def keoutil_tool():
    tool = os.environ.get("KEOUTIL")
    if not tool:
        pytest.skip("KEOUTIL names no keoutil to compare with")
    return tool


IS_ROOT = os.geteuid() == 0


def run_as_unprivileged(code: str, tmp_path) -> subprocess.CompletedProcess:
    """Runs Python code as a user whom permissions hold back: nobody when the
    tests run as root, who reads everything, else the user itself."""
    command = [sys.executable, "-c", code]
    env = dict(os.environ)
    if IS_ROOT:
        state = tmp_path / "state-nobody"
        state.mkdir()
        os.chmod(state, 0o777)
        env["XDG_STATE_HOME"] = str(state)
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *command]
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)


@pytest.fixture
def open_tmp():
    """A folder that the unprivileged user of run_as_unprivileged can reach."""
    folder = tempfile.mkdtemp(prefix="keoutil-test-")
    os.chmod(folder, 0o755)
    yield pathlib.Path(folder)
    for root, dirs, _ in os.walk(folder):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o755)
    shutil.rmtree(folder)
