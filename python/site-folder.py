"""Prints the site folder of this interpreter below an install prefix, relative to it.

Debian's interpreter installs below /usr/local into lib/pythonX.Y/dist-packages
(its posix_local scheme, which adds "local" to the base it is given) and its own
packages below /usr into lib/python3/dist-packages; any other prefix gets the
plain scheme of a prefix.
"""
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
scheme = sysconfig.get_default_scheme()
base = prefix
if scheme == "posix_local":
    if prefix.endswith("/local"):
        base = prefix[: -len("/local")]
    elif prefix == "/usr" and "deb_system" in sysconfig.get_scheme_names():
        scheme = "deb_system"
    else:
        scheme = "posix_prefix"
folder = sysconfig.get_path("platlib", scheme, vars={"base": base, "platbase": base})
print(os.path.relpath(folder, prefix))
