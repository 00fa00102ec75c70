"""The module as `cmake --install` puts it, moved elsewhere, still works."""

import os
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("TAVLO_BUILD_DIR")
CMAKE = os.environ.get("TAVLO_CMAKE", "cmake")


@pytest.mark.skipif(not BUILD, reason="needs TAVLO_BUILD_DIR, as ctest gives it")
def test_an_installed_copy_imports_from_anywhere(tracks, tmp_path):
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", tmp_path / "prefix"], check=True, capture_output=True)
    shutil.move(tmp_path / "prefix", tmp_path / "moved")
    folder = tmp_path / "moved/lib/python3/dist-packages"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"} | {"PYTHONPATH": str(folder)}
    script = "import sys, tavlo; tl = tavlo.open(sys.argv[1]); print(tavlo.__file__, tl.frame(1.0).shape)"
    done = subprocess.run([sys.executable, "-c", script, tracks], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[0].startswith(str(folder)) and "(360, 640, 3)" in done.stdout
