#!/usr/bin/env python3
"""Installs, upgrades and removes the terminal's MSI under Wine's own msiexec, as an administrator deploys it.

    wine_msi.py OLDER.msi CURRENT.msi VERSION CASES-FILE

OLDER.msi is the same package under an older version with the same upgrade code. In a Wine folder of its own
(WINEPREFIX, made afresh): OLDER with SERVER_URL set, then CURRENT without it (the upgrade in place), then CURRENT
removed. What is checked comes from Windows' own records, read with `wine reg query` and from the disk: the files
under Program Files, the Start-menu shortcut, the entry in Programs and Features with its version (the uninstall
key), the server address where the terminal reads it, and the installed korvel.exe's own log line naming that
address and where it came from. Writes one case a line to CASES-FILE ("pass|fail<TAB>name<TAB>message").
"""
import glob
import os
import subprocess
import sys

SERVER = "https://scale-server.example:8443"
TERMINAL_KEY = r"HKLM\Software\KORVEL\Terminal"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def wine(*arguments, timeout=120):
    return subprocess.run(["wine", *arguments], capture_output=True, text=True, errors="replace", timeout=timeout)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def registry(key):
    """The values under KEY and its subkeys as wine's reg prints them, or '' when the key is not there."""
    done = wine("reg", "query", key, "/s")
    return done.stdout if done.returncode == 0 else ""


def arp_entries():
    """(product key, version) of every Programs-and-Features entry named KORVEL."""
    entries, current, name, version = [], None, None, None
    for line in registry(UNINSTALL_KEY).splitlines() + ["HKEY_END"]:
        if line.startswith("HKEY_"):
            if current and name == "KORVEL":
                entries.append((current.rsplit("\\", 1)[-1], version))
            current, name, version = line.strip(), None, None
            continue
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == "DisplayName":
            name = parts[2].strip()
        elif len(parts) == 3 and parts[0] == "DisplayVersion":
            version = parts[2].strip()
    return entries


def server_url():
    for line in registry(TERMINAL_KEY).splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[0] == "ServerUrl":
            return parts[2].strip() if len(parts) == 3 else ""
    return None


def install_folder():
    prefix = os.environ["WINEPREFIX"]
    return os.path.join(prefix, "drive_c", "Program Files", "KORVEL")


def shortcuts():
    prefix = os.environ["WINEPREFIX"]
    return glob.glob(os.path.join(prefix, "drive_c", "**", "Start Menu", "Programs", "KORVEL", "KORVEL.lnk"),
                     recursive=True)


def main():
    older, current, version, cases_path = sys.argv[1:5]
    # What the installer put in place must be enough: no search path into the build machine's toolchain.
    os.environ.pop("WINEPATH", None)
    cases = []

    def case(name, ok, message=""):
        cases.append("%s\tinstaller: %s\t%s" % ("pass" if ok else "fail", name, "" if ok else message))

    subprocess.run(["wineserver", "-k"], capture_output=True)
    wine("wineboot", "-i")
    subprocess.run(["wineserver", "-w"])

    done = wine("msiexec", "/i", windows_path(older), "SERVER_URL=" + SERVER, "/qn")
    case("msiexec /i with SERVER_URL ends well", done.returncode == 0, "exit %d %s" % (done.returncode, done.stderr[-300:]))
    exe = os.path.join(install_folder(), "korvel.exe")
    case("installed under Program Files", os.path.isfile(exe) and
         os.path.isfile(os.path.join(install_folder(), "licenses", "INDEX.txt")), "no %s" % exe)
    case("Start-menu shortcut", bool(shortcuts()), "no KORVEL.lnk in a Start Menu\\Programs\\KORVEL folder")
    case("SERVER_URL written where the terminal reads it", server_url() == SERVER, "ServerUrl is %r" % server_url())
    if os.path.isfile(exe):
        run = wine(windows_path(exe), "--quit-after-first-frame", timeout=90)
        said = run.stdout + run.stderr
        line = next((l for l in said.splitlines() if l.startswith("Server: ")), "")
        case("the installed terminal takes the address", line == "Server: %s (this machine's setting)" % SERVER,
             "it said %r" % line)

    done = wine("msiexec", "/i", windows_path(current), "/qn")
    entries = arp_entries()
    case("upgrade in place ends well", done.returncode == 0, "exit %d" % done.returncode)
    case("one entry in Programs and Features, with the new version", len(entries) == 1 and entries[0][1] == version,
         "entries: %r" % entries)
    case("the upgrade keeps the server address", server_url() == SERVER, "ServerUrl is %r" % server_url())
    case("the upgrade leaves the terminal in place", os.path.isfile(exe), "no %s" % exe)

    product = entries[0][0] if entries else None
    done = wine("msiexec", "/x", product or windows_path(current), "/qn")
    case("msiexec /x ends well", done.returncode == 0, "exit %d" % done.returncode)
    case("uninstalled: no entry, no files, no shortcut, no setting",
         not arp_entries() and not os.path.exists(exe) and not shortcuts() and server_url() is None,
         "entries %r, korvel.exe there: %s, shortcuts %r, ServerUrl %r" % (arp_entries(), os.path.exists(exe),
                                                                          shortcuts(), server_url()))
    subprocess.run(["wineserver", "-k"], capture_output=True)
    with open(cases_path, "w", encoding="utf-8") as out:
        out.write("\n".join(cases) + "\n")
    print("installer: %d of %d checks passed" % (sum(c.startswith("pass") for c in cases), len(cases)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
