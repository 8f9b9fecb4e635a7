"""The metrics page in a real browser: runs the node browser test against
the shared server. Dependencies: scripts/install-browser-test-deps.sh."""
import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BROWSER_TESTS = ROOT / "tests" / "browser"
CHROMIUM = pathlib.Path("/usr/bin/chromium")


def missing_browser_deps():
    if not CHROMIUM.exists():
        return f"{CHROMIUM} is missing (scripts/install-browser-test-deps.sh)"
    if shutil.which("node") is None:
        return "node is missing"
    if not (BROWSER_TESTS / "node_modules").is_dir():
        return f"{BROWSER_TESTS / 'node_modules'} is missing (scripts/install-browser-test-deps.sh)"
    return None


@pytest.mark.skipif(missing_browser_deps() is not None, reason=str(missing_browser_deps()))
def test_metrics_page_in_browser(server):
    env = os.environ.copy()
    env.update(ZORVAN_BASE_URL=server.base, ZORVAN_CA_FILE=server.ca)
    r = subprocess.run(
        ["node", "--test", str(BROWSER_TESTS / "metrics_page.test.mjs")],
        cwd=BROWSER_TESTS, env=env, capture_output=True, text=True, timeout=180,
    )
    assert r.returncode == 0, f"node --test exited with {r.returncode}\n{r.stdout}\n{r.stderr}"
