"""Runs the page's tests in headless Chromium, or says why it cannot and
exits 77, which ctest counts as skipped (never as passed)."""

import importlib.util
import shutil
import subprocess
import sys

SKIP = 77


def missing():
    if not (shutil.which("chromium") or shutil.which("chromium-browser")):
        return "Chromium (Debian's chromium package)"
    if not shutil.which("chromedriver"):
        return "chromedriver (Debian's chromium-driver package)"
    for module, package in (("selenium", "python3-selenium"), ("PIL", "python3-pil")):
        if importlib.util.find_spec(module) is None:
            return f"the Python module {module} ({package})"
    return None


def main():
    why = missing()
    if why:
        print(f"SKIPPED: the browser tests need {why}, which is missing here; scripts/setup installs it",
              flush=True)
        return SKIP
    return subprocess.call([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
