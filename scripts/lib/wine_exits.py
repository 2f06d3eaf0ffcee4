#!/usr/bin/env python3
"""Starts the packaged korvel.exe under Wine again and again, in the ways an operator and a script start it, and
checks that every run ends by itself within 10 seconds.

    wine_exits.py PACKAGE-FOLDER CASES-FILE RUNS [SERVER-URL TOKEN]

Runs in the Wine folder of WINEPREFIX, without WINEPATH (what the package holds must be enough), on the X display
of DISPLAY (Windows' own platform plugin, as at a workstation). The ways, taken in turn until RUNS runs were made:
the first frame with the output to a file, to /dev/null and to NUL (through cmd.exe); and, with SERVER-URL and
TOKEN (a session of the reference server), the weighing page with the indicator's port COM5 and the demo cameras
playing, its window closed two seconds in as by its close button, the output to a file and to /dev/null. A run
still there after 10 s counts as hung: its processes are ended (wineserver -k) and the next run starts afresh.

Writes one line per way to CASES-FILE ("pass|fail<TAB>name<TAB>message", read by wine_tests.py) and prints
`exits: H of N runs hung`. The exit status is 1 when a run hung or ended with a failure status.
"""
import glob
import os
import subprocess
import sys
import time

END_WITHIN_S = 10


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def preference_files():
    prefix = os.environ["WINEPREFIX"]
    return glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local/korvel/korvel/preferences.ini"))


def sign_in(token):
    """Puts the session's token where the terminal reads it, in place of an earlier one (a token in plain form is
    taken as it is)."""
    for path in preference_files():
        with open(path, encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if not line.startswith("accessToken=")]
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines + ["[General]", "accessToken=%s" % token]) + "\n")
        return True
    return False


def main():
    package, cases_file, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server, token = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else (None, None)
    exe = os.path.join(package, "korvel.exe")
    work = os.path.dirname(os.path.abspath(cases_file))
    output = os.path.join(work, "exits-output.txt")
    environment = dict(os.environ)
    environment.pop("WINEPATH", None)
    first_frame = ["--quit-after-first-frame"]
    closed = ["--serial-port", "COM5", "--demo-cameras", "--close-after", "2"]
    ways = [
        ("first frame, output to a file", ["wine", exe] + first_frame, "file"),
        ("first frame, output to /dev/null", ["wine", exe] + first_frame, "null"),
        ("first frame, output to NUL", ["wine", "cmd", "/c", windows_path(exe)] + first_frame + [">", "NUL", "2>&1"],
         "file"),
    ]
    if server:
        ways += [
            ("weighing page with COM5 and cameras, closed, output to a file", ["wine", exe, "--server", server] + closed,
             "file"),
            ("weighing page with COM5 and cameras, closed, output to /dev/null",
             ["wine", exe, "--server", server] + closed, "null"),
        ]
    tally = {name: [0, 0, []] for name, _, _ in ways}  # runs, hung, failures
    hung_total = 0
    signed_in = False
    for run in range(runs):
        name, command, where = ways[run % len(ways)]
        if server and not signed_in and preference_files():
            signed_in = sign_in(token) or signed_in
        started = time.monotonic()
        with open(output if where == "file" else os.devnull, "ab") as out:
            process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
            try:
                code = process.wait(timeout=END_WITHIN_S)
            except subprocess.TimeoutExpired:
                code = None
        seconds = time.monotonic() - started
        tally[name][0] += 1
        if code is None:
            hung_total += 1
            tally[name][1] += 1
            subprocess.run(["wineserver", "-k"], env=environment)
            process.wait()
            subprocess.run(["wineserver", "-w"], env=environment)
        elif code != 0:
            tally[name][2].append("run %d ended with %d" % (run + 1, code))
        print("exits: run %2d (%s): %s (%.1f s)" % (run + 1, name, "HUNG" if code is None else "exit %d" % code,
                                                    seconds), flush=True)
    with open(cases_file, "w", encoding="utf-8") as cases:
        for name, (count, hung, failures) in tally.items():
            problems = (["%d of %d runs still there after %d s" % (hung, count, END_WITHIN_S)] if hung else []) + failures
            cases.write("%s\texits: %s (%d runs)\t%s\n" % ("fail" if problems else "pass", name, count,
                                                           "; ".join(problems)))
        if not server:
            cases.write("skip\texits: weighing page with COM5 and cameras\tno reference server to sign in to\n")
        # A second start while one runs: it asks the first to come forward and ends at once; the first goes on.
        first = subprocess.Popen(["wine", exe, "--close-after", "8"], env=environment, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(5)
        second = subprocess.run(["wine", exe, "--quit-after-first-frame"], env=environment, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=END_WITHIN_S * 3)
        first_code = first.wait(timeout=END_WITHIN_S * 3)
        said = second.stdout + second.stderr
        brought = "its window was brought forward" in said
        cases.write("%s\texits: a second start brings the first forward and ends\t%s\n" % (
            "pass" if second.returncode == 0 and brought and first_code == 0 else "fail",
            "second: exit %d, said %r; first: exit %s" % (second.returncode, said.strip()[-200:], first_code)))
        # The options that print reach the console of cmd.exe, and a file the output is redirected to.
        for name, arguments, expected in [("--version", ["--version"], "revision "), ("--help", ["--help"], "Usage:")]:
            try:
                done = subprocess.run(["wine", "cmd", "/c", windows_path(exe)] + arguments, env=environment,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                                      timeout=END_WITHIN_S * 3)
                said, code = done.stdout, done.returncode
            except subprocess.TimeoutExpired:
                said, code = "", "still running (a message box?)"
            cases.write("%s\tconsole: %s in cmd.exe prints there\t%s\n" % (
                "pass" if code == 0 and expected in said else "fail", name, "exit %s, printed %r" % (code, said[-200:])))
    print("exits: %d of %d runs hung" % (hung_total, runs))
    failed = hung_total or any(failures for _, _, failures in tally.values())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
