#!/usr/bin/env python3
# The demo's catalogue, written into a folder for the local test server (zebserver.py --dir):
# two releases of one firmware package (a ZIP with its CRC-32 list), a modules package, the
# accounts "demo" / "demo-pass" (customer) and "installer" / "install-pass" (installer access).
#
# usage: demo_release.py <folder>
import io, json, os, random, sys, zipfile, zlib
folder = sys.argv[1]
rng = random.Random(20)
files = {
    "bootloader.bin": bytes(rng.randrange(256) for _ in range(4096)),
    "partition-table.bin": bytes(rng.randrange(256) for _ in range(3072)),
    "app.bin": bytes(rng.randrange(256) for _ in range(96 * 1024)),
    "littlefs.bin": b"\xff" * 4096,
    "partitions.csv": b"bootloader.bin, 0x0\npartition-table.bin, 0x8000\napp.bin, 0x10000\nlittlefs.bin, 0x310000\n",
    "partition_table.csv": b"# Name, Type, SubType, Offset, Size\nnvs, data, nvs, 0x9000, 0x5000\n"
                           b"app0, app, ota_0, 0x10000, 0x300000\nlittlefs, data, spiffs, 0x310000, 64K\n",
}
def write_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
write_zip(os.path.join(folder, "demo_package.zip"), files)
write_zip(os.path.join(folder, "demo_modules.zip"), {"hello.txt": b"Hello from the demo modules\n", "config.json": b"{}\n"})
release = {
    "device": "ZEB",
    "firmware_snapshot": {"name": "zeb_demo_1_4_20",
                          "files": [{"name": n, "crc32": zlib.crc32(d)} for n, d in files.items()]},
    "version": {"version": [1, 4, 20], "build_time": "2026-01-02 03:04:05", "git_hash": "dem0420"},
}
older = json.loads(json.dumps(release))
older["version"]["version"] = [1, 4, 19]
older["firmware_snapshot"]["name"] = "zeb_demo_1_4_19"
package = os.path.join(folder, "demo_package.zip")
config = {
    "users": {"demo": {"password": "demo-pass", "installer": False, "beta": False},
              "installer": {"password": "install-pass", "installer": True, "beta": True}},
    "releases": {"ZEB": [older, release], "ZEB_BETA": [release]},
    "latest": {"ZEB": release, "ZEB_BETA": release},
    "packages": {"1.4.20": package, "1.4.19": package, "latest": package, "ZEB_BETA:latest": package},
    "modules_package": os.path.join(folder, "demo_modules.zip"),
    "provision": {"serial_base": 1001},
}
with open(os.path.join(folder, "config.json"), "w") as f:
    json.dump(config, f, indent=1)
