"""pip install . of a copy of the source tree, offline, into a fresh venv of
Debian's interpreter with its site packages (setuptools, wheel, pybind11),
then the module imported from outside the tree: its version is the library's,
it reads a file, and its libraries lie beside the extension, found through
$ORIGIN.

  pip-install.py SOURCE_DIR WORK_DIR VERSION
"""
import glob
import os
import shutil
import subprocess
import sys

source, work, version = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
tree = os.path.join(work, "src")
# The tree without its build folders, as a fresh checkout has it.
shutil.copytree(source, tree, ignore=shutil.ignore_patterns(".git", "build", "build-*", "*.egg-info",
                                                            "__pycache__"))
venv = os.path.join(work, "venv")
subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
python = os.path.join(venv, "bin", "python")
subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--quiet", tree],
               check=True)

check = """
import keoutil, sys
print(keoutil.__version__)
print(keoutil.umid(sys.argv[1]))
print(keoutil.__file__)
"""
done = subprocess.run([python, "-c", check, os.path.join(tree, "README.md")], cwd=work,
                      capture_output=True, text=True, check=True)
printed_version, umid, where = done.stdout.split()
failures = []
if printed_version != version:
    failures.append(f"version {printed_version!r}, expected {version!r}")
if len(umid) != 36:
    failures.append(f"no identifier: {umid!r}")
package = os.path.dirname(where)
if not package.startswith(venv):
    failures.append(f"imported from {package}, not from the venv")
for name in ("libKEOUtilLib20.so", "libTEVReferenceHost.so", "py.typed", "_core.pyi"):
    if not os.path.exists(os.path.join(package, name)):
        failures.append(f"no {name} beside the extension")
extension, = glob.glob(os.path.join(package, "_core*.so"))
dynamic = subprocess.run(["readelf", "-d", extension], capture_output=True, text=True).stdout
if "[$ORIGIN]" not in dynamic:
    failures.append("the extension's runpath is not $ORIGIN")
for failure in failures:
    print("FAILED:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
