#!/usr/bin/env python3
"""Checks the export list of the built shared library.

Every exported name must start with tarvex_ and be declared as a function
in the public header; a library that exports nothing fails too.
Linux: `nm -D --defined-only`; Windows DLL: the export table printed by
`objdump -p`.
"""
import argparse
import re
import subprocess
import sys


def header_functions(path):
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return set(re.findall(r"\b(tarvex_[a-z0-9_]+)\s*\(", text))


def exported_elf(library, tool):
    out = subprocess.run([tool, "-D", "--defined-only", library],
                         check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def exported_pe(library, tool):
    out = subprocess.run([tool, "-p", library],
                         check=True, capture_output=True, text=True).stdout
    names = set()
    in_table = False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if m:
                names.add(m.group(1))
            elif line.strip() == "" and names:
                break
    return names


def imported_dlls_pe(library, tool):
    out = subprocess.run([tool, "-p", library],
                         check=True, capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"DLL Name:\s*(\S+)", out)]


SYSTEM_DLLS = {
    "kernel32.dll", "ws2_32.dll", "winmm.dll", "crypt32.dll", "secur32.dll",
    "advapi32.dll", "iphlpapi.dll", "bcrypt.dll", "user32.dll", "gdi32.dll",
    "shell32.dll", "msvcrt.dll", "ntdll.dll",
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--library", required=True)
    ap.add_argument("--header", required=True)
    ap.add_argument("--tool", required=True)
    args = ap.parse_args()

    declared = header_functions(args.header)
    pe = args.library.lower().endswith(".dll")
    exported = exported_pe(args.library, args.tool) if pe else exported_elf(args.library, args.tool)
    bad = sorted(n for n in exported if not n.startswith("tarvex_") or n not in declared)
    ok = True
    if not exported:
        print("no exported names found in", args.library)
        ok = False
    if bad:
        print("exported but not declared tarvex_ functions:", " ".join(bad))
        ok = False
    if pe:
        foreign = [d for d in imported_dlls_pe(args.library, args.tool)
                   if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-")]
        if foreign:
            print("imports non-system DLLs:", " ".join(foreign))
            ok = False
    print("exported (%d): %s" % (len(exported), " ".join(sorted(exported))))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
