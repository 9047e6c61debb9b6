#!/usr/bin/env python3
"""Checks the export list of the built shared library.

Every exported name must start with tarvex_ and be declared as a function
in the public header, and every function that the header declares must be
exported; a library that exports nothing fails too.
Linux: `nm -D --defined-only`; Windows DLL: the export table printed by
`objdump -p`.

A DLL must also hold no path of the machine that built it in the sections
that the loader maps: such a path names a folder on the host's drive that
the DLL might read from (a configuration, certificates, modules), and on a
Windows host any user may create it. Its debug sections (installed beside
the DLL as a file of their own) name no folder of the build either: no
source, build, dependency or cross compiler's folder, and nothing in a
user's or temporary folder. (The C runtime's libraries that mingw-w64 ships
ready-built record the folder of their own headers under /usr; that path
is the same on every machine with the package and is not checked there.)
"""
import argparse
import re
import struct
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


# Folders of a Linux build machine that never belong in a Windows binary.
BUILD_MACHINE_FOLDERS = ["/root/", "/home/", "/tmp/", "/usr/"]
# In the debug sections: the same, but of /usr only the cross compiler's own
# folder, whose headers every object of the build includes.
DEBUG_BUILD_MACHINE_FOLDERS = ["/root/", "/home/", "/tmp/", "/usr/lib/gcc/"]

IMAGE_SCN_MEM_DISCARDABLE = 0x02000000


def sections_pe(library, debug):
    """(name, bytes) of each section the loader keeps in memory, or with
    debug of each debug section (marked discardable) instead."""
    data = open(library, "rb").read()
    if data[:2] != b"MZ":
        raise ValueError("not a PE file: " + library)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature in " + library)
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    sections = []
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        raw_size, raw_offset = struct.unpack_from("<II", data, entry + 16)
        flags, = struct.unpack_from("<I", data, entry + 36)
        is_debug = bool(flags & IMAGE_SCN_MEM_DISCARDABLE) or name.startswith(".debug")
        if is_debug != debug:
            continue
        sections.append((name, data[raw_offset:raw_offset + raw_size]))
    return sections


def path_forms(path):
    """The byte forms in which a path can stand in a binary: with forward
    or backward slashes, as narrow text and as UTF-16."""
    forms = set()
    for text in {path, path.replace("/", "\\")}:
        forms.add(text.encode("utf-8"))
        forms.add(text.encode("utf-16-le"))
    return forms


def text_at(blob, start, unit):
    """The NUL-terminated text that holds the byte at start (unit 1 for
    narrow text, 2 for UTF-16)."""
    nul = b"\0" * unit
    begin = start
    while begin >= unit and blob[begin - unit:begin] != nul:
        begin -= unit
    end = start
    while end + unit <= len(blob) and blob[end:end + unit] != nul:
        end += unit
    raw = blob[begin:end]
    return raw.decode("utf-16-le" if unit == 2 else "latin-1", "replace")


def build_paths_pe(library, forbidden, debug=False):
    """Each distinct text in the mapped sections (or with debug, the debug
    sections) that holds a forbidden path, with the section that holds it."""
    found = []
    seen = set()
    for name, blob in sections_pe(library, debug):
        for path in forbidden:
            for form in path_forms(path):
                unit = 2 if len(form) == 2 * len(path) and form[1:2] == b"\0" else 1
                start = blob.find(form)
                while start >= 0:
                    text = text_at(blob, start, unit)
                    if (name, text) not in seen:
                        seen.add((name, text))
                        found.append("%s: %s" % (name, text[:160]))
                    start = blob.find(form, start + len(form))
    return found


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
    ap.add_argument("--build-path", action="append", default=[],
                    help="a folder of the build machine (the dependency prefix, the"
                         " dependency cache, the build folder); may be repeated")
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
    missing = sorted(declared - exported)
    if missing:
        print("declared but not exported:", " ".join(missing))
        ok = False
    if pe:
        foreign = [d for d in imported_dlls_pe(args.library, args.tool)
                   if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-")]
        if foreign:
            print("imports non-system DLLs:", " ".join(foreign))
            ok = False
        build = [p.rstrip("/") + "/" for p in args.build_path if p.strip("/")]
        found = build_paths_pe(args.library, sorted(set(build + BUILD_MACHINE_FOLDERS)))
        if found:
            print("holds paths of the build machine:")
            for line in found:
                print("  " + line)
            ok = False
        found = build_paths_pe(args.library, sorted(set(build + DEBUG_BUILD_MACHINE_FOLDERS)),
                               debug=True)
        if found:
            print("its debug information holds paths of the build machine:")
            for line in found[:40]:
                print("  " + line)
            if len(found) > 40:
                print("  ... and %d more" % (len(found) - 40))
            ok = False
    print("exported (%d): %s" % (len(exported), " ".join(sorted(exported))))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
