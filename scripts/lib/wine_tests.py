#!/usr/bin/env python3
"""Runs the cross-built tests under Wine and counts their cases.

    wine_tests.py BUILD-FOLDER RESULTS-FOLDER [TEST...]

Reads the tests from CTest (`ctest --show-only=json-v1`; their commands start with `wine`), runs each with
Qt Test's XML written to RESULTS-FOLDER/NAME.xml (Qt Test writes nothing to a console Wine does not give it),
and prints one line per test, the skipped cases with their reasons and the failed ones, then
`windows: N passed, M failed, K skipped`. A test that ends without its results counts as one failed case.
The package's own checks (scripts/windows runs them first) are counted with them: every RESULTS-FOLDER/*.cases
file holds one case a line, "pass|fail|skip<TAB>name<TAB>message".
The exit status is 1 when a case failed.
"""
import json
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    build, results, only = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    os.makedirs(results, exist_ok=True)
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    tests = [test for test in json.loads(listing)["tests"] if not only or test["name"] in only]
    passed = failed = skipped = 0
    skips, failures = [], []
    for cases in sorted(name for name in os.listdir(results) if name.endswith(".cases")):
        counts = [0, 0, 0]
        with open(os.path.join(results, cases), encoding="utf-8") as lines:
            for line in lines:
                outcome, case_name, message = (line.rstrip("\n").split("\t") + ["", ""])[:3]
                if outcome == "pass":
                    counts[0] += 1
                elif outcome == "skip":
                    counts[2] += 1
                    skips.append("%s: %s" % (case_name, message))
                else:
                    counts[1] += 1
                    failures.append("%s: %s" % (case_name, message))
        passed, failed, skipped = passed + counts[0], failed + counts[1], skipped + counts[2]
        print("windows: %-32s %3d passed, %d failed, %d skipped" % (cases[:-len(".cases")], *counts), flush=True)
    for test in tests:
        name, command = test["name"], test["command"]
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        timeout = float(properties.get("TIMEOUT", 120)) * 3  # Wine is slower than the machine's own build
        xml = os.path.join(results, name + ".xml")
        if os.path.exists(xml):
            os.unlink(xml)
        is_qtest = name.startswith("test_")
        arguments = list(command)
        if is_qtest:
            arguments += ["-o", windows_path(xml) + ",junitxml", "-o", windows_path(os.path.join(results, name + ".txt")) + ",txt"]
        started = time.monotonic()
        try:
            with open(os.path.join(results, name + ".log"), "w") as log:
                finished = subprocess.run(arguments, cwd=test.get("workingDirectory", build), stdout=log,
                                          stderr=subprocess.STDOUT, timeout=timeout)
            code = finished.returncode
        except subprocess.TimeoutExpired:
            code = "timeout"
        seconds = time.monotonic() - started
        if not is_qtest:
            if code == 0:
                passed += 1
            else:
                failed += 1
                failures.append("%s: exit %s" % (name, code))
            print("windows: %-32s %s (%.0f s)" % (name, "passed" if code == 0 else "FAILED", seconds), flush=True)
            continue
        try:
            suite = ElementTree.parse(xml).getroot()
        except (OSError, ElementTree.ParseError):
            failed += 1
            failures.append("%s: ended (%s) without its results" % (name, code))
            print("windows: %-32s ended (%s) without results (%.0f s)" % (name, code, seconds), flush=True)
            continue
        counts = [0, 0, 0]
        for case in suite.iter("testcase"):
            case_name = "%s::%s" % (name, case.get("name"))
            if case.get("name") in ("initTestCase", "cleanupTestCase") and len(case) == 0:
                continue
            failure = case.find("failure")
            if failure is None:
                failure = case.find("error")
            skip = case.find("skipped")
            if failure is not None:
                counts[1] += 1
                failures.append("%s: %s" % (case_name, failure.get("message", "").strip()))
            elif skip is not None:
                counts[2] += 1
                skips.append("%s: %s" % (case_name, (skip.get("message") or skip.text or "").strip()))
            else:
                counts[0] += 1
        if code not in (0, counts[1]) and counts[1] == 0:
            counts[1] += 1
            failures.append("%s: exit %s" % (name, code))
        passed, failed, skipped = passed + counts[0], failed + counts[1], skipped + counts[2]
        print("windows: %-32s %3d passed, %d failed, %d skipped (%.0f s)" % (name, *counts, seconds), flush=True)
    if skips:
        print("windows: skipped:")
        for line in skips:
            print("  " + line)
    if failures:
        print("windows: failed:")
        for line in failures:
            print("  " + line)
    print("windows: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
