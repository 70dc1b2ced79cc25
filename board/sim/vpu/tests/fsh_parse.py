#!/usr/bin/env python3
"""Reads a file of encoded units (72-byte frame stream header + payload, back to back) and
prints one JSON object per unit. Written from the header's layout table, independently of
the C++ packer: little-endian words, bit 0 = least significant bit of the word at the offset."""
import json
import struct
import sys


def bits(word, lo, n):
    return (word >> lo) & ((1 << n) - 1)


def parse(h):
    start, = struct.unpack_from('<I', h, 0)
    w8, = struct.unpack_from('<I', h, 8)
    w20, = struct.unpack_from('<I', h, 20)
    g52, = struct.unpack_from('<H', h, 52)
    return {
        'start': start,
        'const': list(h[4:7]),
        'seqnum': h[7],
        'ch': bits(w8, 0, 4),
        'zero8': bits(w8, 4, 4),
        'res': bits(w8, 8, 4),
        'len': bits(w8, 12, 20),
        'sec': struct.unpack_from('<I', h, 12)[0],
        'zero16': struct.unpack_from('<H', h, 16)[0],
        'codectype': bits(h[18], 5, 2),
        'vl': bits(w20, 0, 19),
        'al': bits(w20, 19, 13),
        'msec': struct.unpack_from('<H', h, 26)[0],
        'vop': bits(h[28], 0, 2),
        'fps': bits(h[28], 2, 5),
        'end_mark': bits(h[29], 0, 1),
        'fc': bits(h[29], 2, 6),
        'byte30': h[30],
        'gs': list(struct.unpack_from('<3f', h, 40)),
        'dir_lati': bits(g52, 0, 2),
        'dir_long': bits(g52, 2, 2),
        'gps_reserved': bits(g52, 4, 12),
        'speed': struct.unpack_from('<f', h, 56)[0],
        'lati': struct.unpack_from('<f', h, 60)[0],
        'longi': struct.unpack_from('<f', h, 64)[0],
        'time': struct.unpack_from('<I', h, 68)[0],
        'zeros': sum(h[19:20]) + sum(h[24:26]) + sum(h[31:40]) + sum(h[54:56]),
    }


def main(path):
    data = open(path, 'rb').read()
    at = 0
    while at < len(data):
        if len(data) - at < 72:
            sys.exit('truncated header at %d' % at)
        u = parse(data[at:at + 72])
        if u['start'] != 0x1FF or u['len'] < 72 or at + u['len'] > len(data):
            sys.exit('bad unit at %d' % at)
        print(json.dumps(u))
        at += u['len']


if __name__ == '__main__':
    main(sys.argv[1])
