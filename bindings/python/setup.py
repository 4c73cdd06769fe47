"""Puts the built library into the package when INETCALL_LIBRARY names it (libinetcall.so.N or
inetcall.dll), so the wheel carries it and is tagged for the platform; without it the package is
pure Python and loads the library from the system's search path."""

import os
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel command: an install needs none
    bdist_wheel = None

library = os.environ.get("INETCALL_LIBRARY")


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        if library:
            name = os.path.basename(library)
            if name.startswith("libinetcall.so"):
                name = "libinetcall.so"
            shutil.copyfile(library, os.path.join(self.build_lib, "inetcall", name))


commands = {"build_py": BuildWithLibrary}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            tag = super().get_tag()
            return ("py3", "none", tag[2]) if library else tag

    commands["bdist_wheel"] = PlatformWheel


class LibraryDistribution(Distribution):
    """With the library inside, the wheel is the platform's (platlib, a platform tag)."""

    def has_ext_modules(self):
        return bool(library)


setup(cmdclass=commands, distclass=LibraryDistribution)
