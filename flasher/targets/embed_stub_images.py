#!/usr/bin/env python3
"""Checks the chip maker's flasher stub images and writes them out as a C++ source.

Each stub_flasher_*.json holds base64 `text` and `data` images and their `text_start`,
`entry` and `data_start` addresses. Every decoded image must have exactly the size and
SHA-256 digest below, and every address set must be the one the chip class uses; anything
else stops the build with a message that names the file and the setting that chose the folder.
"""

import argparse
import base64
import binascii
import hashlib
import json
import os
import sys

# symbol, file, (text bytes, text SHA-256), (data bytes, data SHA-256), text_start, entry, data_start
IMAGES = [
    ("esp8266", "stub_flasher_8266.json",
     (8248, "0914cbde7b50fb4a4648795d83d4181f808a99073640cdcee6e4dfa958855cef"),
     (768, "8531c89a1d90a97bf37b2fb8f40e434a2615df59c4bb22ca0c81597be5ebf682"),
     0x4010D000, 0x4010D004, 0x3FFFACA8),
    ("esp32", "stub_flasher_32.json",
     (3432, "be454e2ca573cbc2a32973f6c7090f7abb0e80e8681e69d645b8593f83581397"),
     (156, "638b57cf535b116021e9a5a3741eef42480e7784f609939fd3f592a0c836c49f"),
     0x400BE000, 0x400BE5D8, 0x3FFDEBA8),
    ("esp32s2", "stub_flasher_32s2.json",
     (4444, "3f8ebfc154b61aec48660e0915f81a2f55d0bd6447c391470b8cbb3a69089c4a"),
     (160, "8e85ddb980af5850422938df2fbcf25ba03ebe11ae24d92cc73de51a40d4afd8"),
     0x40028000, 0x40028804, 0x3FFE2BFC),
    ("esp32s3", "stub_flasher_32s3.json",
     (5144, "84f21366b915ba3b695670bfff5fbe4dba632cc6328d0e428ea623056f300f3d"),
     (252, "b07bdcf19afeec71396bc61b0be3c594bfcaad0de339e9fd2d00cb0434cd7f16"),
     0x40378000, 0x40378A3C, 0x3FCB2BF8),
    ("esp32c2", "stub_flasher_32c2.json",
     (3340, "f49c9e99a490b00bf72cc00293c3e0125b644d20d43e65eca03c85cbbd3c537a"),
     (160, "48150c77f18741ba67675b021e6e11b08070d7de929d60d7927520bb89650121"),
     0x40380000, 0x403805B8, 0x3FCB6BA8),
    ("esp32c3", "stub_flasher_32c3.json",
     (3776, "2e1f4956e1388fd2ddd94183a5b5ab47b6427469e2afa6f2571e8dd9fa487bf2"),
     (160, "ffac7249651f7699543766cfd9e1b85fbebf32f848113eac235b0e7b95922fd3"),
     0x40380000, 0x4038069C, 0x3FC96BB0),
    ("esp32c6", "stub_flasher_32c6.json",
     (3740, "554c249753d9034f827141b38c55f6b0f5f60b0ce2636a1e0ace47453152c813"),
     (160, "1ec1aabd595cf0ce135108adf7a07bebbfc7efdc12def673d3cee9a3a55bf55a"),
     0x40800000, 0x40800690, 0x40852BAC),
    ("esp32h2", "stub_flasher_32h2.json",
     (3740, "7b67a5d812891065e771498d90133c35a2d97c5a9b28e4844aa4036c9e604e37"),
     (160, "0e93d5741ddda59e0cdd879a7ae9792291fbab952bfb41e363fb0996453febeb"),
     0x40800000, 0x40800690, 0x40842BAC),
    ("esp32p4", "stub_flasher_32p4.json",
     (3404, "472775e729372d3e62ef5fbb592353696a40638c1af61d578dfc0125a17b6840"),
     (160, "d865481c05784e6238f40eaffe28e80ffb6fedd416c494b86d212f2ec6906b62"),
     0x4FF10000, 0x4FF105C6, 0x4FF62BA8),
]


class StubError(Exception):
    pass


def decode_image(path, stub, key, expected):
    size, digest = expected
    text = stub.get(key)
    if not isinstance(text, str):
        raise StubError(f"{path}: no base64 '{key}' image")
    try:
        image = base64.b64decode("".join(text.split()), validate=True)
    except (binascii.Error, ValueError) as err:
        raise StubError(f"{path}: '{key}' image is not valid base64 ({err})")
    if len(image) != size:
        raise StubError(f"{path}: '{key}' image is {len(image)} bytes, expected {size}")
    actual = hashlib.sha256(image).hexdigest()
    if actual != digest:
        raise StubError(f"{path}: '{key}' image has SHA-256 {actual}, expected {digest}")
    return image


def check_address(path, stub, key, expected):
    value = stub.get(key)
    if not isinstance(value, int) or isinstance(value, bool) or value != expected:
        shown = f"0x{value:08X}" if isinstance(value, int) else repr(value)
        raise StubError(f"{path}: '{key}' is {shown}, expected 0x{expected:08X}")


def load_images(stubs_dir):
    loaded = []
    for symbol, name, text_expected, data_expected, text_start, entry, data_start in IMAGES:
        path = os.path.join(stubs_dir, name)
        try:
            with open(path, "r", encoding="utf-8") as f:
                stub = json.load(f)
        except FileNotFoundError:
            raise StubError(f"{path}: file is missing")
        except (OSError, ValueError) as err:
            raise StubError(f"{path}: cannot be read as JSON ({err})")
        if not isinstance(stub, dict):
            raise StubError(f"{path}: not a JSON object")
        text = decode_image(path, stub, "text", text_expected)
        data = decode_image(path, stub, "data", data_expected)
        check_address(path, stub, "text_start", text_start)
        check_address(path, stub, "entry", entry)
        check_address(path, stub, "data_start", data_start)
        loaded.append((symbol, path, text, data))
    return loaded


def cxx_string(image):
    encoded = base64.b64encode(image).decode("ascii")
    width = 100
    lines = [encoded[i:i + width] for i in range(0, len(encoded), width)] or [""]
    return "\n".join(f'    "{line}"' for line in lines)


def render(loaded):
    out = ["// Generated by embed_stub_images.py from the chip maker's published stub images.",
           "// Do not edit; do not commit.",
           "",
           '#include "flasher/targets/stub_images.h"',
           "",
           "namespace stub_images {",
           ""]
    for symbol, _path, text, data in loaded:
        out.append(f"const StubImageBase64 {symbol} = {{")
        out.append(cxx_string(text) + ",")
        out.append(cxx_string(data) + ",")
        out.append("};")
        out.append("")
    out.append("} // namespace stub_images")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--stubs-dir", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--setting", default="ZEB_ESP_STUBS_DIR",
                        help="name of the build setting that chose --stubs-dir, for messages")
    args = parser.parse_args()

    try:
        loaded = load_images(args.stubs_dir)
    except StubError as err:
        sys.stderr.write(f"ESP stub image check failed: {err}\n"
                         f"Set {args.setting} to the folder that holds the chip maker's published "
                         f"flasher stub images (now: {args.stubs_dir}).\n")
        return 1

    source = render(loaded)
    old = None
    if os.path.exists(args.output):
        with open(args.output, "r", encoding="utf-8") as f:
            old = f.read()
    if old != source:
        os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(source)
    # The files read, for the build to watch.
    for _symbol, path, _text, _data in loaded:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
