#!/usr/bin/env python3
"""Writes the module's version resource (VS_VERSIONINFO) byte for byte.

usage: make_version.py OUTPUT FILE_VERSION PRODUCT_VERSION

The versions come from the build (four dotted numbers each, such as 1.2.3.4);
each is written as numbers into the fixed part and as "1, 2, 3, 4" into the texts.

Built here rather than by the resource compiler, which gives an empty string
value a length of 1 (its terminating zero); ours have a value length of 0.
"""
import struct
import sys

NAME = "Osvardi"
LANGUAGE, CODE_PAGE = 0x0804, 1200


def string_values(file_version, product_version):
    return [
        ("Comments", ""),
        ("CompanyName", ""),
        ("FileDescription", f"{NAME} DLL"),
        ("FileVersion", ", ".join(map(str, file_version))),
        ("InternalName", NAME),
        ("LegalCopyright", "Copyright (C) 2026 The Osvardi developers"),
        ("LegalTrademarks", ""),
        ("OriginalFilename", f"{NAME}.DLL"),
        ("PrivateBuild", ""),
        ("ProductName", f"{NAME} Dynamic Link Library"),
        ("ProductVersion", ", ".join(map(str, product_version))),
        ("SpecialBuild", ""),
    ]


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def block(key, value=b"", value_length=0, text=False, children=()):
    """One node: length, value length, type, key, padding, value, children."""
    body = pad(struct.pack("<HHH", 0, value_length, 1 if text else 0) + utf16z(key)) + value
    for child in children:
        body = pad(body) + child
    return struct.pack("<H", len(body)) + body[2:]


def version_words(version):
    a, b, c, d = version
    return (a << 16) | b, (c << 16) | d


def parse_version(text):
    numbers = tuple(int(part) for part in text.split("."))
    if len(numbers) != 4 or not all(0 <= n <= 0xFFFF for n in numbers):
        sys.exit(f"make_version.py: '{text}' is not four numbers of 0-65535")
    return numbers


def fixed_info(file_version, product_version):
    file_ms, file_ls = version_words(file_version)
    product_ms, product_ls = version_words(product_version)
    return struct.pack(
        "<13I", 0xFEEF04BD, 0x00010000, file_ms, file_ls, product_ms, product_ls,
        0x3F, 0, 0x4, 0x2, 0, 0, 0)


def string(key, value):
    if not value:
        return block(key, text=True)
    return block(key, utf16z(value), len(value) + 1, text=True)


def version_resource(file_version, product_version):
    table = block(f"{LANGUAGE:04x}{CODE_PAGE:04x}", text=True,
                  children=[string(k, v) for k, v in string_values(file_version, product_version)])
    strings = block("StringFileInfo", text=True, children=[table])
    translation = block("Translation", struct.pack("<HH", LANGUAGE, CODE_PAGE), 4)
    variables = block("VarFileInfo", text=True, children=[translation])
    fixed = fixed_info(file_version, product_version)
    return block("VS_VERSION_INFO", fixed, len(fixed), children=[strings, variables])


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    block_bytes = version_resource(parse_version(sys.argv[2]), parse_version(sys.argv[3]))
    with open(sys.argv[1], "wb") as out:
        out.write(block_bytes)


if __name__ == "__main__":
    main()
