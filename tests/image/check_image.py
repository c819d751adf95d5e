"""The built image as a host vendor's binary analyzer reads it: every hardening
property it must carry, one line each, and exit status 1 when any is missing.

    check_image.py IMAGE --width 32|64 [--machine x86|x64|arm64] --imports a.dll,b.dll,... --max-bytes N
"""
import argparse
import os
import struct
import sys

import pefile

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
NO_SEH = 0x0400
GUARD_CF = 0x4000
RELOCS_STRIPPED = 0x0001
GUARD_CF_INSTRUMENTED = 0x100
GUARD_CF_FUNCTION_TABLE_PRESENT = 0x400
GUARD_CF_FUNCTION_TABLE_SIZE_SHIFT = 28
# What the loader looks for before it puts a random cookie in.
DEFAULT_COOKIE = {32: 0xBB40E64E, 64: 0x00002B992DDFA232}
# The load configuration up to the guard's long-jump table, the last field the module fills.
LOAD_CONFIG_SIZE = {32: 120, 64: 192}
SCN_EXECUTE = 0x20000000
SCN_WRITE = 0x80000000
SCN_SHARED = 0x10000000
MACHINES = {"x86": 0x014C, "x64": 0x8664, "arm64": 0xAA64}
# The sections the module has, in order, and why each: every section is one
# more mapping at each load, so none is there that another could hold.
SECTIONS = [
    (".text", "code"),
    (".rdata", "constants, imports, exports, load configuration and the debug record that names the PDB"),
    (".data", "the writable state and the stack cookie"),
    (".pdata", "unwind tables, which 64-bit stack walks need"),
    (".rsrc", "resources: strings, bitmaps, version block"),
    (".reloc", "relocations, so that ASLR can move the image"),
]


class Report:
    def __init__(self):
        self.missing = 0

    def check(self, name, ok, detail=""):
        if ok:
            print(f"ok      {name}")
        else:
            self.missing += 1
            print(f"MISSING {name}" + (f": {detail}" if detail else ""))


def section_of(pe, rva):
    for section in pe.sections:
        if section.VirtualAddress <= rva < section.VirtualAddress + max(section.Misc_VirtualSize, section.SizeOfRawData):
            return section
    return None


def guard_targets(pe, config, flags):
    """The RVAs the guard's function table lists."""
    base = pe.OPTIONAL_HEADER.ImageBase
    stride = 4 + ((flags >> GUARD_CF_FUNCTION_TABLE_SIZE_SHIFT) & 0xF)
    table = config.GuardCFFunctionTable - base
    data = pe.get_data(table, stride * config.GuardCFFunctionCount)
    return {struct.unpack_from("<I", data, i * stride)[0] for i in range(config.GuardCFFunctionCount)}


def arm64_addresses(code, section_rva):
    """The addresses that ARM64 code forms from a page (adrp) and an offset in
    it (add, or a 64-bit load, through the same register, a few instructions on)."""
    found = []
    words = [struct.unpack_from("<I", code, i)[0] for i in range(0, len(code) - 3, 4)]
    for index, word in enumerate(words):
        if word & 0x9F000000 != 0x90000000:
            continue
        register = word & 0x1F
        page_offset = ((word >> 29) & 0x3) | (((word >> 5) & 0x7FFFF) << 2)
        if page_offset & (1 << 20):
            page_offset -= 1 << 21
        page = ((section_rva + index * 4) & ~0xFFF) + (page_offset << 12)
        for follower in words[index + 1:index + 9]:
            if (follower >> 5) & 0x1F != register:
                continue
            if follower & 0xFFC00000 == 0x91000000:    # add Xd, Xn, #imm
                found.append(page + ((follower >> 10) & 0xFFF))
                break
            if follower & 0xFFC00000 == 0xF9400000:    # ldr Xt, [Xn, #imm]
                found.append(page + ((follower >> 10) & 0xFFF) * 8)
                break
    return found


def cookie_references(pe, cookie_rva, width, machine):
    """Places in the code that address the cookie, directly or through a
    pointer to it (the compiler reads it through one): absolute on 32-bit,
    relative to the next instruction on x86-64, a page and an offset on ARM64."""
    base = pe.OPTIONAL_HEADER.ImageBase
    pointer = struct.pack("<Q" if width == 64 else "<I", base + cookie_rva)
    targets = {cookie_rva}
    for section in pe.sections:
        if section.Characteristics & SCN_EXECUTE:
            continue
        data = section.get_data()
        for i in range(0, len(data) - len(pointer) + 1, len(pointer)):
            if data[i:i + len(pointer)] == pointer:
                targets.add(section.VirtualAddress + i)
    count = 0
    for section in pe.sections:
        if not section.Characteristics & SCN_EXECUTE:
            continue
        code = section.get_data()
        if machine == "arm64":
            count += sum(address in targets for address in arm64_addresses(code, section.VirtualAddress))
            continue
        for i in range(len(code) - 3):
            value = struct.unpack_from("<I", code, i)[0]
            if width == 32:
                count += value - base in targets
            else:
                displacement = struct.unpack_from("<i", code, i)[0]
                count += section.VirtualAddress + i + 4 + displacement in targets
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--width", type=int, choices=(32, 64), required=True)
    parser.add_argument("--machine", choices=sorted(MACHINES), help="the processor; by default the width's x86 one")
    parser.add_argument("--imports", required=True, help="the DLLs it may import, comma-separated")
    parser.add_argument("--max-bytes", type=int, required=True)
    args = parser.parse_args()

    pe = pefile.PE(args.image)
    report = Report()
    header = pe.OPTIONAL_HEADER
    characteristics = header.DllCharacteristics
    print(f"{args.image}: {os.path.getsize(args.image)} bytes, DllCharacteristics 0x{characteristics:04x}")

    machine = args.machine or ("x64" if args.width == 64 else "x86")
    report.check("image width", (header.Magic == 0x20B) == (args.width == 64), f"magic 0x{header.Magic:x}")
    report.check(f"machine ({machine})", pe.FILE_HEADER.Machine == MACHINES[machine],
                 f"machine 0x{pe.FILE_HEADER.Machine:04x}")
    report.check("ASLR (DYNAMIC_BASE)", characteristics & DYNAMIC_BASE)
    relocations = header.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    report.check("relocations", relocations.Size > 0 and not pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED,
                 "no .reloc: ASLR cannot move the image")
    report.check("NX (NX_COMPAT)", characteristics & NX_COMPAT)
    if args.width == 64:
        report.check("high-entropy VA (HIGH_ENTROPY_VA)", characteristics & HIGH_ENTROPY_VA)
    report.check("Control Flow Guard (GUARD_CF)", characteristics & GUARD_CF)

    config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    report.check("load configuration", config is not None)
    if config is not None:
        config = config.struct
        # The loader reads the other fields too (heap and critical-section
        # settings, the dependent DLLs' search, code integrity): the module asks
        # nothing of them.
        asked = {"Size", "SecurityCookie", "GuardCFCheckFunctionPointer", "GuardCFDispatchFunctionPointer",
                 "GuardCFFunctionTable", "GuardCFFunctionCount", "GuardFlags", "GuardAddressTakenIatEntryTable",
                 "GuardAddressTakenIatEntryCount", "GuardLongJumpTargetTable", "GuardLongJumpTargetCount"}
        set_otherwise = [name for (name,) in config.__keys__ if name not in asked and getattr(config, name)]
        report.check("load configuration of the documented size, with no other field set",
                     config.Size == LOAD_CONFIG_SIZE[args.width] and not set_otherwise,
                     f"Size {config.Size}; set: " + ", ".join(set_otherwise))
        flags = getattr(config, "GuardFlags", 0)
        wanted = GUARD_CF_INSTRUMENTED | GUARD_CF_FUNCTION_TABLE_PRESENT
        report.check("guard flags: instrumented, with a function table", flags & wanted == wanted, f"GuardFlags 0x{flags:x}")
        report.check("guard check routine", getattr(config, "GuardCFCheckFunctionPointer", 0) != 0)
        if flags & GUARD_CF_FUNCTION_TABLE_PRESENT and config.GuardCFFunctionCount > 0:
            targets = guard_targets(pe, config, flags)
            exported = {e.address: (e.name or b"?").decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols} \
                if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else {}
            unlisted = sorted(name for rva, name in exported.items() if rva not in targets)
            report.check(f"guard table lists the exports ({len(targets)} targets)", exported and not unlisted,
                         "not listed: " + ", ".join(unlisted))
        else:
            report.check("guard table lists the exports", False, "no function table")

        cookie = getattr(config, "SecurityCookie", 0)
        cookie_rva = cookie - header.ImageBase
        section = section_of(pe, cookie_rva) if cookie else None
        writable_data = section is not None and section.Characteristics & SCN_WRITE and \
            not section.Characteristics & SCN_EXECUTE
        value = None
        if writable_data:
            value = struct.unpack("<Q" if args.width == 64 else "<I", pe.get_data(cookie_rva, args.width // 8))[0]
        report.check("stack cookie in the load configuration, at the value the loader replaces",
                     value == DEFAULT_COOKIE[args.width],
                     "no cookie" if not writable_data else f"holds 0x{value:x}")
        if writable_data:
            references = cookie_references(pe, cookie_rva, args.width, machine)
            report.check(f"code checks the stack cookie ({references} references)", references >= 2)

        if args.width == 32:
            table = getattr(config, "SEHandlerTable", 0)
            report.check("NO_SEH, and no handler table claimed", characteristics & NO_SEH and table == 0,
                         f"SEHandlerTable 0x{table:x}")
    elif args.width == 32:
        report.check("NO_SEH, and no handler table claimed", characteristics & NO_SEH)

    tls = header.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
    report.check("no TLS directory (no runtime's thread callbacks under the loader lock)", tls.Size == 0,
                 f"TLS directory of {tls.Size} bytes")

    writable_code = [s.Name.rstrip(b"\0").decode() for s in pe.sections
                     if s.Characteristics & SCN_EXECUTE and s.Characteristics & SCN_WRITE]
    report.check("no writable code", not writable_code, ", ".join(writable_code))
    shared = [s.Name.rstrip(b"\0").decode() for s in pe.sections
              if s.Characteristics & SCN_SHARED and s.Characteristics & SCN_WRITE]
    report.check("no shared writable section", not shared, ", ".join(shared))

    allowed = {name.lower() for name in args.imports.split(",")}
    imported = [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    foreign = [name for name in imported if name not in allowed]
    report.check("system imports only (" + ", ".join(sorted(imported)) + ")", imported and not foreign,
                 "imports " + ", ".join(foreign))
    size = os.path.getsize(args.image)
    report.check(f"at most {args.max_bytes} bytes", size <= args.max_bytes, f"{size} bytes")

    # The 32-bit module keeps no unwind tables: its stack walks follow frame pointers.
    expected = [(name, why) for name, why in SECTIONS if name != ".pdata" or args.width == 64]
    names = [s.Name.rstrip(b"\0").decode() for s in pe.sections]
    report.check(f"{len(expected)} sections: " + "; ".join(f"{name} ({why})" for name, why in expected),
                 names == [name for name, _ in expected], "has " + ", ".join(names))

    if report.missing:
        print(f"{report.missing} properties missing")
    return 1 if report.missing else 0


if __name__ == "__main__":
    sys.exit(main())
