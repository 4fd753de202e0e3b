"""The library's life in the interpreter: started at import with its log in
keoutil's folder, shut down at exit even while it is in use (a scan left
unfinished in a global, daemon threads inside umid, examine and scan when the
exit begins): once they are out of it, their later calls raising keoutil.Error."""

import glob
import os
import subprocess
import sys

import pytest

SCRIPT = """
import os, sys, threading, time
import keoutil
root = sys.argv[1]
for i in range(40):
    with open(os.path.join(root, f"C{i:02d}.MXF"), "wb") as f:
        f.write(os.urandom(1 << 20))
left = keoutil.scan(root, jobs=4)
next(left)
calls = [lambda: keoutil.umid(os.path.join(root, "C00.MXF")),
         lambda: keoutil.examine(root, sorted(os.listdir(root))),
         lambda: list(keoutil.scan(root, jobs=2))]
started = threading.Barrier(len(calls) * 2 + 1)
def spin(call):
    started.wait()
    while True:
        try:
            call()
        except keoutil.Error as error:
            assert error.name == "KEO_E_NOT_INITIALIZED", error
            return
for call in calls * 2:
    threading.Thread(target=spin, args=(call,), daemon=True).start()
started.wait()
time.sleep(0.05)
print("exiting")
"""


def test_exit_while_threads_use_the_library(tmp_path):
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path)], capture_output=True,
                              text=True, timeout=60)
        assert (done.returncode, done.stdout) == (0, "exiting\n"), done.stderr
        assert "terminate" not in done.stderr and "Traceback" not in done.stderr, done.stderr


@pytest.mark.parametrize("variable", ["XDG_STATE_HOME", "KEOUTIL_LOG_FOLDER"])
def test_the_log_goes_to_keoutil_s_folder(tmp_path, variable):
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_STATE_HOME", "KEOUTIL_LOG_FOLDER")}
    env[variable] = str(tmp_path)
    subprocess.run([sys.executable, "-c", "import keoutil"], env=env, check=True, timeout=60)
    folder = tmp_path / "keoutil" if variable == "XDG_STATE_HOME" else tmp_path
    log, = glob.glob(str(folder / "KEOLogger*.log"))
    with open(log) as file:
        assert "KEOUtilLib initialized" in file.read()
