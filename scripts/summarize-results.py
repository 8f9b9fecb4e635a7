"""Adds up the JUnit reports and fuzz results of one test run into a single
closing line, "N passed, N failed"."""
import pathlib
import sys
import xml.etree.ElementTree as ET


def junit_counts(path):
    passed = failed = skipped = 0
    root = ET.parse(path).getroot()
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main(results):
    passed = failed = skipped = 0
    for report in sorted(results.glob("*.xml")):
        p, f, s = junit_counts(report)
        print(f"{report.stem}: {p} passed, {f} failed, {s} skipped")
        passed, failed, skipped = passed + p, failed + f, skipped + s
    fuzz = results / "fuzz.txt"
    if fuzz.exists():
        lines = fuzz.read_text().split("\n")
        p = sum(1 for line in lines if line.startswith("passed"))
        f = sum(1 for line in lines if line.startswith("failed"))
        print(f"fuzz: {p} passed, {f} failed")
        passed, failed = passed + p, failed + f
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
