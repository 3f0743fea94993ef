"""Reads the resources of a Windows executable (PE32+), for the checks of
the Windows build's resources (check_resources.py): the resource tree as
{(type, name, language): bytes}, and decoders for the three kinds the
program carries — the icon group, the version resource and the manifest.
Names and types that are strings come back as str, ids as int."""
import struct

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


class PeError(Exception):
    pass


def _sections(data):
    if data[:2] != b"MZ":
        raise PeError("not an executable (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic != 0x20B:
        raise PeError(f"not a PE32+ (64-bit) executable: optional header magic {magic:#x}")
    # PE32+: the data directories start 112 bytes in; the resource table is
    # the third.
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
    table = optional + optional_size
    sections = []
    for i in range(count):
        vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        sections.append((vaddr, max(vsize, raw_size), raw_ptr))
    return sections, rsrc_rva, rsrc_size


def _file_offset(sections, rva):
    for vaddr, size, raw_ptr in sections:
        if vaddr <= rva < vaddr + size:
            return raw_ptr + rva - vaddr
    raise PeError(f"address {rva:#x} lies in no section")


def read_resources(path):
    """{(type, name, language): bytes} of every resource in the file."""
    with open(path, "rb") as f:
        data = f.read()
    sections, rsrc_rva, rsrc_size = _sections(data)
    if rsrc_rva == 0 or rsrc_size == 0:
        return {}
    base = _file_offset(sections, rsrc_rva)

    def name_of(field):
        if field & 0x80000000:
            at = base + (field & 0x7FFFFFFF)
            length, = struct.unpack_from("<H", data, at)
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return field

    def walk(offset, path_so_far, out):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            field, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            key = path_so_far + (name_of(field),)
            if target & 0x80000000:
                if len(key) >= 3:
                    raise PeError("resource tree deeper than type, name, language")
                walk(target & 0x7FFFFFFF, key, out)
            else:
                if len(key) != 3:
                    raise PeError(f"resource data at level {len(key)}")
                rva, size = struct.unpack_from("<II", data, base + target)
                at = _file_offset(sections, rva)
                out[key] = data[at:at + size]

    out = {}
    walk(0, (), out)
    return out


def of_type(resources, kind):
    """[(name, language, bytes)] of one type, in the file's order."""
    return [(name, lang, blob) for (t, name, lang), blob in resources.items() if t == kind]


def icon_group(blob):
    """[(width, height, bit count, icon id)] of a GRPICONDIR."""
    reserved, kind, count = struct.unpack_from("<HHH", blob, 0)
    if reserved != 0 or kind != 1:
        raise PeError("not an icon group")
    entries = []
    for i in range(count):
        w, h, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", blob, 6 + 14 * i)
        entries.append((w or 256, h or 256, bits, icon_id))
    return entries


def png_size(blob):
    """(width, height) of a PNG image, None when the bytes are not one."""
    if blob[:8] != b"\x89PNG\r\n\x1a\n" or blob[12:16] != b"IHDR":
        return None
    return struct.unpack_from(">II", blob, 16)


def _align(n):
    return (n + 3) & ~3


def _version_node(blob, offset, depth=0):
    """One node of a version resource — VS_VERSIONINFO (depth 0),
    StringFileInfo / VarFileInfo (1), a string table / Var (2), a String
    (3) — as (key, value bytes, children), and the offset after it."""
    length, value_length, _ = struct.unpack_from("<HHH", blob, offset)
    end = offset + length
    at = offset + 6
    key_end = at
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[at:key_end].decode("utf-16-le")
    at = _align(key_end + 2)
    if depth == 3:
        # A String's text runs to its NUL (compilers differ on whether its
        # length counts characters or bytes).
        return (key, blob[at:end], []), end
    value = blob[at:at + value_length]
    at = _align(at + value_length)
    children = []
    while at < end:
        child, at = _version_node(blob, at, depth + 1)
        children.append(child)
        at = _align(at)
    return (key, value, children), end


def version_info(blob):
    """{"fixed": {...}, "strings": {table key: {name: text}}, "translations": [(lang, cp)]}."""
    (key, value, children), _ = _version_node(blob, 0)
    if key != "VS_VERSION_INFO":
        raise PeError(f"version resource keyed {key!r}")
    fields = struct.unpack_from("<13I", value, 0)
    if fields[0] != 0xFEEF04BD:
        raise PeError("no VS_FIXEDFILEINFO")

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    fixed = {
        "file_version": quad(fields[2], fields[3]),
        "product_version": quad(fields[4], fields[5]),
        "flags_mask": fields[6],
        "flags": fields[7],
        "os": fields[8],
        "type": fields[9],
    }
    strings, translations = {}, []
    for child_key, _, grand in children:
        if child_key == "StringFileInfo":
            for table_key, _, entries in grand:
                table = strings.setdefault(table_key, {})
                for name, text, _ in entries:
                    table[name] = text.decode("utf-16-le").split("\0", 1)[0]
        elif child_key == "VarFileInfo":
            for var_key, var_value, _ in grand:
                if var_key == "Translation":
                    for i in range(0, len(var_value) - 3, 4):
                        translations.append(struct.unpack_from("<HH", var_value, i))
    return {"fixed": fixed, "strings": strings, "translations": translations}
