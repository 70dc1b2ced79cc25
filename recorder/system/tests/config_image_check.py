#!/usr/bin/env python3
"""Independent decoder of the recorder's settings image (config.dat).

Decodes the 3290-byte little-endian record from its field table and checks it against the
defaults the recorder builds at start-up. Usage: config_image_check.py IMAGE MODEL FRONT_RES
REAR_RES CHANNELS. Prints every mismatch and exits 1 when there is any.
"""
import struct
import sys

# (offset, struct format, name) of the record, in file order.
FIELDS = [
    (0, "32s", "modelName"), (32, "B", "VERSION_MAJOR"), (33, "B", "VERSION_MINOR1"),
    (34, "B", "VERSION_MINOR2"), (35, "28s", "reserved35"), (63, "<I", "nOption63"),
    (67, "<i", "nDisplayMode"), (71, "<i", "inf_ratio"), (75, "<i", "prk_ratio"),
    (79, "<i", "evt_ratio"), (83, "<i", "jpg_ratio"), (87, "<i", "free_ratio"),
    (91, "<d", "Gps.dSpeed"), (99, "<i", "Gps.bFixed"), (103, "<i", "bDebugGps"),
    (107, "<I", "Gsensor.nDeltaX"), (111, "<I", "Gsensor.nDeltaY"), (115, "<I", "Gsensor.nDeltaZ"),
    (119, "<i", "Gsensor.nRawX"), (123, "<i", "Gsensor.nRawY"), (127, "<i", "Gsensor.nRawZ"),
    (131, "<i", "nAcc"), (135, "<i", "bAutoRecOff"), (139, "<i", "bDebugGsensor"),
    (143, "<i", "nTimeZone"), (147, "<i", "nFrontFps"), (151, "<i", "nRearFps"),
    (155, "<i", "bRearParkRec"), (159, "B", "reserved159"), (160, "B", "nOption160"),
    (161, "B", "nOption161"), (162, "B", "speakerByte"), (163, "B", "nMicVolume"),
    (164, "B", "nSpeakerVolume"), (165, "2s", "reserved165"), (167, "<I", "nOption167"),
    (171, "B", "System.bPAL"), (172, "B", "System.nVideoOut"), (173, "9s", "System.Password"),
    (182, "B", "System.nLanguage"), (183, "<I", "System.nLogSet"), (187, "<H", "System.nOverspeed"),
    (189, "B", "System.nSpeedometer"), (190, "B", "System.bDirIndicator"),
    (191, "B", "System.bReverseGear"), (192, "39s", "reserved192"),
    (1871, "2s", "reserved1871"), (1873, "B", "Sensor.nSenseGsensor"),
    (1874, "B", "Sensor.bGSensorEvent"), (1875, "B", "Sensor.nPostEventRecTime"),
    (1876, "B", "Sensor.nBuzzerTime"), (1877, "B", "Sensor.nSenseParkGsensor"),
    (1878, "840s", "Schedule"), (2718, "B", "RecMan.SystemMode"), (2719, "B", "RecMan.ReocrdMode"),
    (2720, "B", "RecMan.AutoParkingMode"), (2721, "B", "RecMan.bOverWrite"),
    (2722, "B", "RecMan.bAuto"), (2723, "B", "RecMan.bSubStream"),
    (2724, "B", "RecMan.bPreEventRec"), (2725, "B", "RecMan.bAVI"), (2726, "166s", "reserved2726"),
    (2892, "16s", "ChannelIndex"), (2908, "330s", "reserved2908"),
    (3238, "<i", "Ldws.bEnable"), (3242, "<i", "Ldws.bCalibrate"), (3246, "<i", "Ldws.nCalibMode"),
    (3250, "<i", "Ldws.nTopLine"), (3254, "<i", "Ldws.nBottomLine"), (3258, "<i", "Ldws.nLeftTire"),
    (3262, "<i", "Ldws.nRightTire"), (3266, "<i", "Ldws.nWarnSide"), (3270, "<i", "Ldws.reserved"),
    (3274, "<i", "Ldws.bBeep"), (3278, "<i", "Ldws.nLeftOffset"), (3282, "<i", "Ldws.nRightOffset"),
    (3286, "<i", "bAppStarted"),
]

CAMERA_BASE, CAMERA_SIZE = 231, 328
CAMERA_FIELDS = [
    (0, "B", "nChannel"), (1, "9s", "Title"), (10, "B", "Color.nContrast"),
    (11, "B", "Color.nBright"), (12, "B", "Color.nHue"), (13, "B", "Color.nSaturation"),
    (14, "B", "Color.bSharpness"), (15, "B", "Motion.bEnable"),
    (16, "B", "Motion.Sensitivity.nSensitivity"), (17, "B", "Motion.Sensitivity.nSpatial"),
    (18, "B", "Motion.Sensitivity.nBlackLevel"), (19, "B", "Motion.Sensitivity.nWhiteLevel"),
    (20, "288s", "Motion.Area"), (308, "4s", "reserved308"), (312, "B", "Motion.nPostEventRecTime"),
    (313, "B", "Motion.nBuzzerTime"), (314, "2s", "reserved314"), (316, "B", "Record.nFPS"),
    (317, "B", "Record.nQuality"), (318, "B", "Record.bAudio"), (319, "B", "reserved319"),
    (320, "B", "Record.nSchedule"), (321, "B", "Record.nResol"), (322, "B", "ParkRecord.nFPS"),
    (323, "B", "ParkRecord.nQuality"), (324, "B", "ParkRecord.bAudio"), (325, "B", "reserved325"),
    (326, "B", "ParkRecord.nSchedule"), (327, "B", "ParkRecord.nResol"),
]


def decode(data):
    out = {}
    for off, fmt, name in FIELDS:
        out[name] = struct.unpack_from(fmt, data, off)[0]
    for i in range(5):
        base = CAMERA_BASE + CAMERA_SIZE * i
        for off, fmt, name in CAMERA_FIELDS:
            out["Camera[%d].%s" % (i, name)] = struct.unpack_from(fmt, data, base + off)[0]
    return out


def expected(model, front_res, rear_res, channels):
    zero = lambda n: bytes(n)
    e = {
        "modelName": model.encode().ljust(32, b"\0")[:32], "VERSION_MAJOR": 2,
        "VERSION_MINOR1": 3, "VERSION_MINOR2": 3, "reserved35": zero(28),
        "nOption63": 0xFFFFFFFF, "nDisplayMode": 0, "inf_ratio": 75, "prk_ratio": 0,
        "evt_ratio": 20, "jpg_ratio": 1, "free_ratio": 4, "Gps.dSpeed": 0.0, "Gps.bFixed": 0,
        "bDebugGps": 0, "nAcc": 0, "bAutoRecOff": 0, "bDebugGsensor": 0, "nTimeZone": 0,
        "nFrontFps": 0, "nRearFps": 0, "bRearParkRec": 0, "reserved159": 0,
        "nOption160": 0x12, "nOption161": 0x74, "speakerByte": 0x10, "nMicVolume": 6,
        "nSpeakerVolume": 6, "reserved165": zero(2), "nOption167": 31, "System.bPAL": 0,
        "System.nVideoOut": 0, "System.Password": zero(9), "System.nLanguage": 1,
        "System.nLogSet": 15, "System.nOverspeed": 100, "System.nSpeedometer": 0,
        "System.bDirIndicator": 0, "System.bReverseGear": 0, "reserved192": zero(39),
        "reserved1871": zero(2), "Sensor.nSenseGsensor": 3, "Sensor.bGSensorEvent": 1,
        "Sensor.nPostEventRecTime": 30, "Sensor.nBuzzerTime": 0, "Sensor.nSenseParkGsensor": 2,
        "Schedule": b"\x02" * 840, "RecMan.SystemMode": 1, "RecMan.ReocrdMode": 0x30,
        "RecMan.AutoParkingMode": 0, "RecMan.bOverWrite": 1, "RecMan.bAuto": 1,
        "RecMan.bSubStream": 0, "RecMan.bPreEventRec": 1, "RecMan.bAVI": 1,
        "reserved2726": zero(166),
        "ChannelIndex": bytes(i if i < channels else 0 for i in range(16)),
        "reserved2908": zero(330), "Ldws.bEnable": 0, "Ldws.bCalibrate": 0,
        "Ldws.nCalibMode": 0, "Ldws.nTopLine": 136, "Ldws.nBottomLine": 206,
        "Ldws.nLeftTire": 200, "Ldws.nRightTire": 300, "Ldws.nWarnSide": 0,
        "Ldws.reserved": 0, "Ldws.bBeep": 0, "Ldws.nLeftOffset": 5, "Ldws.nRightOffset": 5,
        "bAppStarted": 0,
    }
    for k in ("X", "Y", "Z"):
        e["Gsensor.nDelta" + k] = 0
        e["Gsensor.nRaw" + k] = 0
    titles = [b"FRONT", b" REAR", b" CAM "]
    for i in range(5):
        p = "Camera[%d]." % i
        cam = {name: (zero(struct.calcsize(fmt)) if fmt.endswith("s") else 0)
               for _, fmt, name in CAMERA_FIELDS}
        if i < 3:
            cam.update({
                "nChannel": i, "Title": titles[i].ljust(9, b"\0"), "Color.nContrast": 50,
                "Color.nBright": 50, "Color.nHue": 50, "Color.nSaturation": 50,
                "Motion.bEnable": 1, "Motion.Sensitivity.nSensitivity": 1,
                "Motion.Sensitivity.nSpatial": 3, "Motion.Sensitivity.nBlackLevel": 3,
                "Motion.Sensitivity.nWhiteLevel": 3, "Motion.nPostEventRecTime": 30,
                "Record.nFPS": 30, "Record.nQuality": 2, "Record.bAudio": 1,
                "Record.nSchedule": 1, "Record.nResol": front_res if i == 0 else rear_res,
                "ParkRecord.nFPS": 30, "ParkRecord.nQuality": 2, "ParkRecord.nResol": 1,
            })
        for k, v in cam.items():
            e[p + k] = v
    return e


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    data = open(sys.argv[1], "rb").read()
    if len(data) != 3290:
        print("image is %d bytes, not 3290" % len(data))
        return 1
    got = decode(data)
    want = expected(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    bad = [(k, got[k], v) for k, v in want.items() if got[k] != v]
    # Every byte must belong to some field: the tables cover the whole record.
    covered = set()
    for off, fmt, _ in FIELDS:
        covered.update(range(off, off + struct.calcsize(fmt)))
    covered.update(range(CAMERA_BASE, CAMERA_BASE + 5 * CAMERA_SIZE))
    if covered != set(range(3290)):
        print("field table leaves bytes out:", sorted(set(range(3290)) - covered)[:10])
        return 1
    for k, g, w in bad:
        print("%s: image %r, expected %r" % (k, g, w))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
