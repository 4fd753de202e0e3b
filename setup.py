"""The extension of keoutil, built by the project's CMake (pyproject.toml says
the rest). The wheel holds the extension with libKEOUtilLib20.so and
libTEVReferenceHost.so beside it, found through an $ORIGIN rpath."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(KEOUtilLib VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        package_parent = Path(self.get_ext_fullpath(ext.name)).resolve().parent.parent
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        jobs = str(min(8, os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DKEO_BUILD_TESTS=OFF",
                        "-DKEO_BUILD_TOOLS=OFF", "-DKEO_BUILD_PYTHON=ON",
                        "-DKEO_PYTHON_SELF_CONTAINED=ON", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "keoutil_core", "-j", jobs],
                       check=True)
        subprocess.run(["cmake", "--install", str(build), "--component", "python",
                        "--prefix", str(package_parent)], check=True)


setup(version=project_version(), ext_modules=[Extension("keoutil._core", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
