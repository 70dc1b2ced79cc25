"""Frame stream headers (FSH, common/fsh/fsh.h) of a recording, from its "tx" chunks.

The writer stores each encoded unit's 72-byte header in a "%02dtx" chunk of the data stream
right after the unit's video chunk, so the chunks in file order are each camera's frames in
order.
"""
import struct

FSH_SIZE = 72
FSH_START_CODE = 0x000001FF
MOVI_START = 2048  # the recorder's fixed header area ends here


def tx_chunks(path):
    """(chunk id, header bytes) of every whole "tx" chunk, in file order."""
    return [(cid, h) for cid, _, h in tx_chunks_at(path)]


def tx_chunks_at(path):
    """(chunk id, file offset, header bytes) of every whole "tx" chunk, in file order; the
    offset is the chunk's own, right after its unit's video chunk."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF":
        return []
    out, pos, end = [], MOVI_START, len(data)
    while pos + 8 <= end:
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"idx1" or pos + 8 + size > end:
            break
        if cid[2:] == b"tx" and size >= FSH_SIZE:
            out.append((cid, pos, data[pos + 8:pos + 8 + FSH_SIZE]))
        pos += 8 + size + (size & 1)
    return out


def recorded_units(path):
    """Header bytes of every whole unit of a unit record of the simulated encoder
    (ZR_VPU_RECORD: per unit "ZRU1", payload bytes and GOP length as little-endian words, the
    header, the payload); a unit cut short by a kill ends the list."""
    with open(path, "rb") as f:
        data = f.read()
    out, pos = [], 0
    while pos + 12 + FSH_SIZE <= len(data) and data[pos:pos + 4] == b"ZRU1":
        size = struct.unpack_from("<I", data, pos + 4)[0]
        if pos + 12 + FSH_SIZE + size > len(data):
            break
        out.append(data[pos + 12:pos + 12 + FSH_SIZE])
        pos += 12 + FSH_SIZE + size
    return out


def unpack(h):
    """The fields the tests read, named as in fsh.h."""
    gps_bits = struct.unpack_from("<H", h, 52)[0]
    speed, lati, longi = struct.unpack_from("<fff", h, 56)
    sec = struct.unpack_from("<I", h, 12)[0]
    msec = struct.unpack_from("<H", h, 26)[0]
    return {
        "start_code": struct.unpack_from("<I", h, 0)[0],
        "ch": h[8] & 0x0F,
        "codectype": (h[18] >> 5) & 0x03,  # 1 H.264 video, 2 PCM sound
        "sec": sec,
        "msec": msec,
        "time": sec + msec / 1000.0,
        "fps": (h[28] >> 2) & 0x1F,  # the rate the encoder ran the stream at
        "dir_lati": gps_bits & 0x03,
        "dir_long": (gps_bits >> 2) & 0x03,
        "speed": speed,  # km/h
        "lati": lati,  # degrees, south negative
        "longi": longi,  # degrees, west negative
        "gps_time": struct.unpack_from("<I", h, 68)[0],
    }
