#!/usr/bin/env python3
"""AdLib instrument banks and a Descent HOG holding them, for the FM synthesis's tests and
benchmark.

  fm_hog.py bank OUT MULTIPLE
      a bank of 128 pure tones (a silent modulator, a carrier of the frequency multiple
      MULTIPLE, attack 15, release 6); "bad" as MULTIPLE writes 20 bytes that are no bank
  fm_hog.py hog OUT DEMO_HOG SNG [NAME=MULTIPLE ...]
      the HOG DEMO_HOG without its banks and song list, with the song list SNG ('|' ends a
      line) first and the banks NAME, each as `bank` writes it, last
"""
import struct, sys
def bank(multiple):
    if multiple == "bad":
        return bytes(20)
    n = 128
    names = b"".join(struct.pack("<HB9s", i, 1, b"I%d" % i) for i in range(n))
    mod = bytes([0, 1, 0, 15, 0, 1, 0, 4, 63, 0, 0, 0, 1])
    car = bytes([0, int(multiple), 0, 15, 0, 1, 0, 6, 0, 0, 0, 0, 0])
    data = (bytes([0, 0]) + mod + car + bytes([0, 0])) * n
    return struct.pack("<H6sHHII8x", 1, b"ADLIB-", n, n, 28, 28 + 12 * n) + names + data
def hog_entries(path):
    data = open(path, "rb").read()
    at, out = 3, []
    while at < len(data):
        name = data[at:at + 13].split(b"\0")[0]
        size = struct.unpack("<I", data[at + 13:at + 17])[0]
        out.append((name, data[at + 17:at + 17 + size]))
        at += 17 + size
    return out
if sys.argv[1] == "bank":
    open(sys.argv[2], "wb").write(bank(sys.argv[3]))
    sys.exit(0)
out, demo, sng = sys.argv[2:5]
banks = [a.split("=") for a in sys.argv[5:]]
entries = [(n, d) for n, d in hog_entries(demo) if not n.endswith(b".bnk") and n != b"descent.sng"]
entries.insert(0, (b"descent.sng", sng.replace("|", "\n").encode()))
entries += [(n.encode(), bank(m)) for n, m in banks]
with open(out, "wb") as f:
    f.write(b"DHF")
    for n, d in entries:
        f.write(n.ljust(13, b"\0") + struct.pack("<I", len(d)) + d)
