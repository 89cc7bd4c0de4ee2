#!/usr/bin/env python3
"""Encrypted OVIX responder on a pseudo-terminal, for testing the host's encrypted session.

Written apart from the host code: its own frame codec and CRC, and Python's `cryptography`
for X25519, ChaCha20 and SHA-256.

Start:  ovix_crypto_responder.py --psk HEX [--mode MODE]
It opens a pseudo-terminal, prints the slave path on one line of standard output, and serves
until it is killed. The host initiates:

  1. host -> device  ChaCha20 form under the pre-shared key of the 36-byte ECDH parameters
                     [0x03][0x00 0x1D][32][32-byte X25519 public key]          (48 bytes)
  2. device -> host  [32][32-byte X25519 public key], unencrypted              (33 bytes)
  3. host -> device  ChaCha20 form under SHA-256(shared secret) of 4F 56 58    (15 bytes)
     device -> host  [0x5A]
ChaCha20 form: [ciphertext][12-byte nonce], block counter 0, no tag.

After the handshake every frame is in the ChaCha20 form under the session key. Requests:
  [0x22]               -> [0xA9]
  [0x57]               -> simple info "Switching", then simple success "Config app"
  [0x60 n]             -> n data bytes (i * 3 mod 256)
  [0x61]               -> the 3-byte status [0x80 0x1C 0x40]
  [0x62 n]             -> reads an encrypted raw stream of n bytes, answers it back as an
                          encrypted raw stream of the same bytes reversed
  27 bytes (GlStatus)  -> simple text with the fields, then simple success "record"
  8 bytes [0xA9 ...]   -> simple text "byte=B a=X b=Y c=Z", then simple success "cks"
  2 bytes (u16)        -> simple text "u16=V", then simple success "u16"
  anything else        -> [0x80]

Modes (faults): normal; silent (no acknowledgement at all); mute (acknowledges the first
message, never answers); low-order-zero and low-order-8 (a low-order public key in message 2);
tamper-first (flips one ciphertext bit of message 1, as a meddler on the line would).
"""

import argparse
import hashlib
import os
import select
import struct
import sys
import time
import tty

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms

CONFIRM_MESSAGE = bytes([0x4F, 0x56, 0x58])
CONFIRM_VALUE = 0x5A
ORDER_8_POINT = bytes.fromhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")


def crc_xmodem(data):
    crc = 0
    for byte in data:
        for bit in range(7, -1, -1):
            top = (crc >> 15) & 1
            crc = (crc << 1) & 0xFFFF
            if top ^ ((byte >> bit) & 1):
                crc ^= 0x1021
    return crc


def frame(payload):
    body = bytes([0xA5]) + struct.pack(">H", len(payload) + 6) + payload + bytes([0xA6])
    return body + struct.pack(">H", crc_xmodem(body))


def chacha(key, nonce, data):
    return Cipher(algorithms.ChaCha20(key, bytes(4) + nonce), mode=None).encryptor().update(data)


def seal(key, plain):
    nonce = os.urandom(12)
    return chacha(key, nonce, plain) + nonce


def unseal(key, sealed):
    if len(sealed) <= 12:
        return None
    return chacha(key, sealed[-12:], sealed[:-12])


class Line:
    def __init__(self, fd, mode):
        self.fd = fd
        self.mode = mode
        self.pending = b""

    def read_byte(self, timeout):
        if not self.pending:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                return None
            try:
                self.pending = os.read(self.fd, 4096)
            except OSError:
                return None
        b, self.pending = self.pending[0], self.pending[1:]
        return b

    def read_raw(self, count, timeout=10.0):
        out = bytearray()
        end = time.monotonic() + timeout
        while len(out) < count:
            b = self.read_byte(max(0.0, end - time.monotonic()))
            if b is None:
                return None
            out.append(b)
        return bytes(out)

    def read_frame(self, ack=True):
        """Next good frame; acknowledged with 0xAA unless ack is False."""
        buf = bytearray()
        while True:
            b = self.read_byte(1.0)
            if b is None:
                continue
            if not buf and b != 0xA5:
                continue
            buf.append(b)
            if len(buf) < 4:
                continue
            length = (buf[1] << 8) | buf[2]
            if length < 6 or length > 4096:
                buf.clear()
                continue
            if len(buf) < length:
                continue
            good = buf[length - 3] == 0xA6 and crc_xmodem(bytes(buf[:-2])) == \
                struct.unpack(">H", bytes(buf[-2:]))[0]
            payload = bytes(buf[3:length - 3])
            buf.clear()
            if not good:
                continue
            if ack and self.mode != "silent":
                os.write(self.fd, b"\xaa")
            if self.mode == "silent":
                continue
            return payload

    def send_frame(self, payload):
        os.write(self.fd, frame(payload))
        end = time.monotonic() + 5.0
        while time.monotonic() < end:
            b = self.read_byte(max(0.0, end - time.monotonic()))
            if b == 0xAA:
                return True
        return False


def handshake(line, psk, mode):
    first = line.read_frame()
    if mode == "tamper-first":
        first = first[:10] + bytes([first[10] ^ 0x01]) + first[11:]
    params = unseal(psk, first)
    if params is None or len(params) != 36 or params[:4] != bytes([0x03, 0x00, 0x1D, 32]):
        log("message 1 does not hold X25519 parameters")
        return None
    if mode == "mute":
        return None
    peer = X25519PublicKey.from_public_bytes(params[4:])
    own = X25519PrivateKey.generate()
    own_public = own.public_key().public_bytes(serialization.Encoding.Raw,
                                               serialization.PublicFormat.Raw)
    if mode == "low-order-zero":
        own_public = bytes(32)
    elif mode == "low-order-8":
        own_public = ORDER_8_POINT
    line.send_frame(bytes([32]) + own_public)
    try:
        key = hashlib.sha256(own.exchange(peer)).digest()
    except ValueError:
        log("shared secret refused")
        return None
    confirm = unseal(key, line.read_frame())
    if confirm is None or not confirm.startswith(CONFIRM_MESSAGE):
        log("key confirmation failed")
        return None
    line.send_frame(bytes([CONFIRM_VALUE]))
    log("session established")
    return key


def simple(kind, text):
    data = text.encode()
    return bytes([0x85, kind, len(data)]) + data


def serve(line, key):
    def send(plain):
        line.send_frame(seal(key, plain))

    while True:
        request = unseal(key, line.read_frame())
        if request is None:
            continue
        if request == b"\x22":
            send(b"\xa9")
        elif request == b"\x57":
            send(simple(3, "Switching"))
            send(simple(5, "Config app"))
        elif len(request) == 2 and request[0] == 0x60:
            send(bytes((i * 3) & 0xFF for i in range(request[1])))
        elif request == b"\x61":
            send(bytes([0x80, 0x1C, 0x40]))
        elif len(request) == 2 and request[0] == 0x62:
            sealed = line.read_raw(request[1] + 12)
            plain = unseal(key, sealed) if sealed else None
            if plain is not None:
                os.write(line.fd, seal(key, plain[::-1]))
        elif len(request) == 27:
            fields = struct.unpack("<BBBIIQII", request)
            send(simple(0xAB, " ".join("%x" % f for f in fields)))
            send(simple(5, "record"))
        elif len(request) == 8 and request[0] == 0xA9:
            b, x, y, z = struct.unpack("<BHHH", request[1:])
            send(simple(0xAB, "byte=%d a=%d b=%d c=%d" % (b, x, y, z)))
            send(simple(5, "cks"))
        elif len(request) == 2:
            send(simple(0xAB, "u16=%d" % struct.unpack("<H", request)[0]))
            send(simple(5, "u16"))
        else:
            send(b"\x80")


def log(text):
    print("ovix_crypto_responder: " + text, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--psk", required=True, help="pre-shared key, 64 hex digits")
    parser.add_argument("--mode", default="normal",
                        choices=["normal", "silent", "mute", "low-order-zero", "low-order-8",
                                 "tamper-first"])
    args = parser.parse_args()
    psk = bytes.fromhex(args.psk)
    master, slave = os.openpty()
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
    line = Line(master, args.mode)
    while True:
        key = handshake(line, psk, args.mode)
        if key is not None:
            serve(line, key)


if __name__ == "__main__":
    main()
