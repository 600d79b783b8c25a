#!/usr/bin/python3
"""Windows programs as Windows' loader and UAC read them, with pefile (a PE
parser nobody here wrote), checked against Windows' documented rules: one row
per program, one column per property, then one line for each failure.

    pe_check.py i386|amd64 EXE...

Exits 0 when every cell is ok, 1 otherwise.
"""
import sys
import xml.etree.ElementTree as ElementTree

import pefile

MACHINES = {"i386": 0x014C, "amd64": 0x8664}
# Which processorArchitecture a manifest may name for each machine.
MANIFEST_ARCHITECTURES = {"i386": {"x86", "*"}, "amd64": {"amd64", "*"}}

# DLLs that Windows 7, 8.1, 10 and 11 all list as KnownDLLs: the loader takes
# them from the system folder only. Any other DLL a program imports is looked
# for in the program's own folder first, before the program runs a line.
KNOWN_DLLS = {
    "advapi32", "comdlg32", "gdi32", "imm32", "kernel32", "msvcrt", "ole32",
    "oleaut32", "psapi", "rpcrt4", "setupapi", "shell32", "shlwapi", "user32",
    "ws2_32",
}
# Allowed outside that list only when the manifest sends it to the
# side-by-side common controls.
COMMON_CONTROLS = "comctl32"

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
RELOCS_STRIPPED = 0x0001
MEM_EXECUTE = 0x20000000
MEM_WRITE = 0x80000000

COLUMNS = ["machine", "imports", "manifest", "asInvoker", "Windows 7-11",
           "DYNAMIC_BASE", "NX_COMPAT", "no W+X section"]


def local(tag):
    return tag.rsplit("}", 1)[-1]


def manifests(pe):
    """Every RT_MANIFEST resource as (id, bytes)."""
    found = []
    for kind in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
        if kind.id != RT_MANIFEST:
            continue
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = language.data.struct
                found.append((entry.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def read_manifest(pe, machine, problems):
    """The process manifest's root element, or None; its faults go to problems['manifest']."""
    found = manifests(pe)
    if not found:
        problems["manifest"] = "no manifest resource"
        return None
    ids = [resource_id for resource_id, _ in found]
    if ids != [CREATEPROCESS_MANIFEST_RESOURCE_ID]:
        problems["manifest"] = f"manifest resources {ids}: Windows reads only id 1, once, for a program"
        return None
    try:
        root = ElementTree.fromstring(found[0][1])
    except ElementTree.ParseError as error:
        problems["manifest"] = f"not well-formed XML: {error}"
        return None
    faults = []
    for element in root.iter():
        if local(element.tag) == "assemblyIdentity":
            arch = element.get("processorArchitecture")
            if arch not in MANIFEST_ARCHITECTURES[machine]:
                faults.append(f"{element.get('name')} for processorArchitecture {arch!r}")
        if local(element.tag) in ("dpiAware", "dpiAwareness"):
            faults.append(f"{local(element.tag)}: the dialog is laid out for 96 dpi")
    if faults:
        problems["manifest"] = "; ".join(faults)
    return root


def common_controls_6(elements):
    """The manifest depends on version 6 of the common controls."""
    return any(local(e.tag) == "assemblyIdentity" and e.get("name") == "Microsoft.Windows.Common-Controls"
               and (e.get("version") or "").startswith("6.") for e in elements)


def check(path, machine):
    """One row: the problem of each failing column, by column name."""
    problems = {}
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        return {column: f"not read: {error}" for column in COLUMNS}

    if pe.FILE_HEADER.Machine != MACHINES[machine]:
        problems["machine"] = f"machine 0x{pe.FILE_HEADER.Machine:04x}, not {machine}"

    root = read_manifest(pe, machine, problems)
    elements = list(root.iter()) if root is not None else []
    levels = [e for e in elements if local(e.tag) == "requestedExecutionLevel"]
    if not levels:
        problems["asInvoker"] = "no requestedExecutionLevel: Windows guesses from the name whether it is an installer"
    elif len(levels) > 1:
        problems["asInvoker"] = f"{len(levels)} requestedExecutionLevel elements"
    elif (levels[0].get("level"), levels[0].get("uiAccess")) != ("asInvoker", "false"):
        problems["asInvoker"] = f"level={levels[0].get('level')!r} uiAccess={levels[0].get('uiAccess')!r}"
    ids = {e.get("Id", "").lower() for e in elements if local(e.tag) == "supportedOS"}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in ids]
    if missing:
        problems["Windows 7-11"] = "no supportedOS for " + ", ".join(missing)

    imports = [entry.dll.decode("ascii", "replace") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    imports += [entry.dll.decode("ascii", "replace") for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    bases = [name.lower().removesuffix(".dll") for name in imports]
    allowed = KNOWN_DLLS | ({COMMON_CONTROLS} if common_controls_6(elements) else set())
    others = [name for name, base in zip(imports, bases) if base not in allowed]
    if "kernel32" not in bases:
        problems["imports"] = f"imports read as {imports}: no KERNEL32"
    elif others:
        problems["imports"] = (", ".join(others) + ": not a KnownDLL (COMCTL32 only with the manifest's common"
                               " controls 6): Windows looks for it in the program's folder first")

    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if not characteristics & DYNAMIC_BASE:
        problems["DYNAMIC_BASE"] = "flag not set"
    elif pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED or relocations.Size == 0:
        problems["DYNAMIC_BASE"] = "flag set, but no relocations: the loader cannot move it"
    if not characteristics & NX_COMPAT:
        problems["NX_COMPAT"] = "flag not set"
    both = [s.Name.rstrip(b"\0").decode("ascii", "replace") for s in pe.sections
            if s.Characteristics & MEM_WRITE and s.Characteristics & MEM_EXECUTE]
    if both:
        problems["no W+X section"] = "writable and executable: " + ", ".join(both)
    print(f"checked: {path}: imports {' '.join(imports)}")
    return problems


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in MACHINES:
        sys.exit("usage: pe_check.py i386|amd64 EXE...")
    machine = sys.argv[1]
    rows = [(path, check(path, machine)) for path in sys.argv[2:]]
    names = [path.rsplit("/", 1)[-1] for path, _ in rows]
    width = max(len(name) for name in names + ["program"])
    print("program".ljust(width), *COLUMNS, sep="  ")
    for name, (_, problems) in zip(names, rows):
        cells = [("FAIL" if column in problems else "ok").ljust(len(column)) for column in COLUMNS]
        print("  ".join([name.ljust(width)] + cells).rstrip())
    failures = [(name, column, problems[column]) for name, (_, problems) in zip(names, rows)
                for column in COLUMNS if column in problems]
    for name, column, problem in failures:
        print(f"FAILED: {name}: {column}: {problem}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
