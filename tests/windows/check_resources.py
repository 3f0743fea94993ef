#!/usr/bin/env python3
"""Checks the resources of the built Windows executables.

    check_resources.py "<velto-slice.exe --version's line>" EXE...

Each executable must carry: one icon group, id 1, of exactly the seven
sizes 16-256 px, each a PNG of its size; a version resource whose numbers
and strings say the version `--version` prints, the product's name and the
copyright holder of packaging/copyright, in Chinese (Simplified) and
Unicode; and exactly one manifest (a second, such as a toolchain's default
manifest, would make Windows refuse the program) with the keys the program
relies on. Prints what it found; exits 1 with every fault found.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_resources as pe  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
VS_FF_PRERELEASE = 0x2


def copyright_line():
    # The first Copyright field is the program's own (Files: *).
    with open(os.path.join(ROOT, "packaging", "copyright"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("Copyright: "):
                return line[len("Copyright: "):].strip()
    raise SystemExit("check_resources: packaging/copyright has no Copyright field")


def only_id_1(res, kind, what, faults):
    """The data of the one resource of `kind`, which must have id 1; a fault
    otherwise, and None when there is none at all."""
    found = pe.of_type(res, kind)
    if [name for name, _, _ in found] != [1]:
        faults.append(f"{what} {[(n, l) for n, l, _ in found]}, expected exactly one, id 1")
    return found[0][2] if found else None


def check_icon(res, faults):
    group = only_id_1(res, pe.RT_GROUP_ICON, "icon groups", faults)
    if group is None:
        return "none"
    entries = pe.icon_group(group)
    sizes = [w for w, _, _, _ in entries]
    if sorted(sizes) != ICON_SIZES:
        faults.append(f"icon sizes {sizes}, expected {ICON_SIZES}")
    icons = {name: blob for name, _, blob in pe.of_type(res, pe.RT_ICON)}
    for w, h, bits, icon_id in entries:
        blob = icons.get(icon_id)
        if blob is None:
            faults.append(f"icon image {icon_id} ({w} px) missing")
        elif pe.png_size(blob) != (w, h) or bits != 32:
            faults.append(f"icon image {icon_id}: {pe.png_size(blob)}, {bits} bits; "
                          f"expected a {w}x{h} PNG, 32 bits")
    return " ".join(str(s) for s in sorted(sizes))


def check_version(res, version_text, faults):
    blobs = pe.of_type(res, pe.RT_VERSION)
    if len(blobs) != 1 or blobs[0][0] != 1:
        faults.append(f"version resources {[(n, l) for n, l, _ in blobs]}, expected one, id 1")
        if not blobs:
            return "none"
    info = pe.version_info(blobs[0][2])
    m = re.fullmatch(r"(\d+)\.(\d+)(?:\.(\d+))?(?: (\S+))?", version_text)
    if not m:
        faults.append(f"--version says {version_text!r}")
        return "?"
    numbers = (int(m[1]), int(m[2]), int(m[3] or 0), 0)
    fixed = info["fixed"]
    for field in ("file_version", "product_version"):
        if fixed[field] != numbers:
            faults.append(f"{field} {fixed[field]}, --version says {numbers}")
    if bool(fixed["flags"] & VS_FF_PRERELEASE) != bool(m[4]):
        faults.append(f"flags {fixed['flags']:#x}: the pre-release flag must follow the label")
    if fixed["type"] != 1:  # VFT_APP
        faults.append(f"file type {fixed['type']}, expected an application")
    if info["translations"] != [(0x0804, 1200)]:
        faults.append(f"translations {info['translations']}, expected [(0x0804, 1200)]")
    if list(info["strings"]) != ["080404b0"]:
        faults.append(f"string tables {list(info['strings'])}, expected 080404b0")
        return "?"
    strings = info["strings"]["080404b0"]
    owned = copyright_line()
    holder = re.sub(r"^[0-9, -]+ ", "", owned)
    want = {
        "ProductName": "velto Slice",
        "FileVersion": version_text,
        "ProductVersion": version_text,
        "OriginalFilename": "velto-slice.exe",
        "InternalName": "velto-slice",
        "CompanyName": holder,
        "LegalCopyright": "© " + owned,
    }
    for key, value in want.items():
        if strings.get(key) != value:
            faults.append(f"{key} {strings.get(key)!r}, expected {value!r}")
    description = strings.get("FileDescription", "")
    if not re.search(r"[\u4e00-\u9fff]", description):
        faults.append(f"FileDescription {description!r}: not in Chinese")
    return f"{'.'.join(map(str, fixed['file_version']))} \"{strings.get('FileVersion')}\"" \
           f" \"{description}\""


def check_manifest(res, faults):
    manifest = only_id_1(res, pe.RT_MANIFEST, "manifests", faults)
    if manifest is None:
        return "none"
    root = ET.fromstring(manifest)

    def values(local, attribute=None):
        # Keys are matched by name and namespace, whatever the prefixes.
        found = []
        for element in root.iter():
            ns, _, name = element.tag.rpartition("}")
            if name == local:
                found.append((ns.lstrip("{"), element.get(attribute) if attribute
                              else (element.text or "").strip()))
        return found

    smi = "http://schemas.microsoft.com/SMI/"
    want = [
        ("requestedExecutionLevel", "level", None, "asInvoker"),
        ("dpiAware", None, smi + "2005/WindowsSettings", "true/pm"),
        ("dpiAwareness", None, smi + "2016/WindowsSettings", "PerMonitorV2, PerMonitor"),
        ("activeCodePage", None, smi + "2019/WindowsSettings", "UTF-8"),
        ("consoleAllocationPolicy", None, smi + "2024/WindowsSettings", "detached"),
    ]
    for local, attribute, ns, value in want:
        got = values(local, attribute)
        if len(got) != 1 or got[0][1] != value or (ns and got[0][0] != ns):
            faults.append(f"manifest {local}: {got}, expected {value!r}" +
                          (f" in {ns}" if ns else ""))
    if WINDOWS_10 not in [v for _, v in values("supportedOS", "Id")]:
        faults.append("manifest: Windows 10/11 is not a supportedOS")
    return "ok"


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    line = argv[1].strip()
    if not line.startswith("velto-slice "):
        raise SystemExit(f"check_resources: --version said {line!r}")
    version_text = line[len("velto-slice "):]
    failed = False
    for exe in argv[2:]:
        faults = []
        try:
            res = pe.read_resources(exe)
            icon = check_icon(res, faults)
            version = check_version(res, version_text, faults)
            manifest = check_manifest(res, faults)
        except (pe.PeError, ET.ParseError, OSError) as e:
            faults.append(str(e))
            icon = version = manifest = "?"
        print(f"  {os.path.basename(exe)}: icon {icon}; version {version}; manifest {manifest}")
        for fault in faults:
            print(f"    FAULT: {fault}")
        failed = failed or bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
