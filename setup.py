# setup.py - the Python module forcepsd, built by CMake over the same core
# library as the program (no second build of the sources, the same compiler
# flags, so the same numbers):
#     pip install --no-build-isolation .
# needs Debian's python3-setuptools, python3-pybind11 (pybind11-dev),
# python3-numpy and cmake; nothing from another package index.
import os
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def program_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        match = re.search(r"project\(forcepsd VERSION ([0-9.]+)", cmake_lists.read())
    return match.group(1) if match else "0"


class CMakeBuild(build_ext):
    """Configures the project with CMake and builds only its Python module,
    straight into the folder the extension belongs in."""

    def build_extension(self, ext):
        target_dir = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        cmake_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(cmake_dir, exist_ok=True)
        subprocess.check_call([
            "cmake", "-S", HERE, "-B", cmake_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DFORCEPSD_TESTS=OFF",
            "-DPython_EXECUTABLE=" + sys.executable,
            "-DFORCEPSD_PYTHON_OUTPUT_DIR=" + target_dir,
        ])
        jobs = str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", cmake_dir, "--target", "forcepsd_python", "-j", jobs])


setup(
    name="forcepsd",
    version=program_version(),
    description="Breakpoint force PSDs that envelop the fatigue damage spectra of measured forces",
    packages=["forcepsd"],
    package_dir={"": "python"},
    ext_modules=[Extension("forcepsd._forcepsd", sources=[])],
    scripts=["tools/forcepsd-campaign"],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
