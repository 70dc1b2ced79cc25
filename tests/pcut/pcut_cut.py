#!/usr/bin/env python3
"""Power cuts of the recorder's storage stack on a FAT32 card image in a qemu machine.

pcut_cut.py WORK CUTS [SEED]: WORK holds initramfs.gz (made by pcut_series.sh). Each cut: a
fresh card image, a recording boot killed at a chosen moment (after a split, during a close,
with an event file open, or anywhere), fsck.fat -n, a repair boot (the recorder's start-up
repair), fsck.fat -n again, then every recording is copied out (mtools) and checked: ffprobe
and ffmpeg -xerror read it, its header counts equal the packets read, no open name is left,
and the video lost before the cut is at most 1 s. Prints one line per cut and the
distribution; the exit status says whether every cut passed.
"""
import json
import os
import random
import re
import select
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
from fsh_chunks import tx_chunks, unpack  # noqa: E402

SPLIT = 10  # seconds per normal file
KERNEL = None
# The bound of video lost per cut (ZR_PCUT_MAX_LOST). Loaded PCs have lost up to 0.72 s: the
# sync interval, the repair's 64 KiB truncation and, after a split, the close, which holds the
# writer.
MAX_LOST = float(os.environ.get("ZR_PCUT_MAX_LOST", "1.0"))


def sh(*cmd, check=True):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: {r.stdout}")
    return r


def qemu(work, img, args, log):
    # cache=none: the image is opened O_DIRECT and the guest sees a volatile write cache, so
    # the file holds exactly what the guest wrote out (its page cache dies with the process)
    # and the guest's flushes reach the host's disk; writethrough would hide the cache the
    # recorder's syncs are meant for.
    cmd = ["qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-m", "1024", "-smp", "2",
           "-nographic", "-no-reboot", "-kernel", KERNEL, "-initrd", f"{work}/initramfs.gz",
           "-drive", f"file={img},format=raw,if=virtio,cache=none",
           "-append", f"console=ttyS0 panic=-1 rdinit=/init quiet pcut={','.join(args)}"]
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, bufsize=0), open(log, "w")


def lines(p, log, deadline):
    """Console lines with their host arrival time."""
    buf = b""
    while time.time() < deadline:
        if not select.select([p.stdout], [], [], 1.0)[0]:
            continue  # a silent machine still ends at the deadline
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            return
        now = time.time()
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            s = line.decode(errors="replace").rstrip("\r")
            log.write(f"{now:.3f} {s}\n")
            yield now, s


LAG = re.compile(r"PCUT lag ([0-9.]+) due (\d+) pushed (\d+) late_max (\d+)(.*)")
WRITER = re.compile(r" ([ne]) taken (\d+) (\d+) written (\d+) \d+ synced (\d+) \d+ unit_max (\d+)")


def lag_summary(text, since=None, until=None):
    """Where the newest front frame stood at each 100 ms tick (ms), in the writer that took a
    frame last (normal or event): the replayed encoder's push after the frame's due time, the
    writer's newest frame behind the replay's, the newest synced frame behind the newest
    written, and the newest synced frame's age; median and max of each over the ticks between
    since and until (guest seconds)."""
    rows = []
    for m in LAG.finditer(text):
        now, due, pushed, late = float(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4))
        if (since and now < since) or (until and now > until):
            continue
        ws = [tuple(int(g) for g in w.groups()[1:]) for w in WRITER.finditer(m.group(5))]
        ws = [w for w in ws if w[0] and w[3]]
        if not due or not ws:
            continue
        taken, _, written, synced, unit = max(ws, key=lambda w: w[1])
        rows.append({"replay late": max(pushed - due, late), "writer behind": due - taken,
                     "sync behind": written - synced, "synced age": now * 1000 - synced,
                     "longest unit write": unit})
    if not rows:
        return "no lag lines"
    out = []
    for k in rows[0]:
        v = sorted(r[k] for r in rows)
        out.append(f"{k} {v[len(v) // 2]:.0f}/{v[-1]:.0f}")
    return f"{len(rows)} ticks, median/max ms: " + ", ".join(out)


def record_and_cut(work, img, kind, rnd, log):
    events = ["--event", "8", "60"] if kind == "event" else []
    p, lf = qemu(work, img, ["--split", str(SPLIT)] + events, log)
    offsets, opened, cut_at, why, event_open = [], [], None, "", False
    first_normal_at = None
    try:
        for now, s in lines(p, lf, time.time() + 400):
            m = re.match(r"PCUT tick ([0-9.]+) status (\S+) open(.*)", s)
            if not m:
                if "PCUT event start" in s:
                    event_open = True
                    if kind == "event":
                        cut_at = now + rnd.uniform(3, 15)
                        why = "event file open"
                continue
            offsets.append(now - float(m.group(1)))
            names = [n for n in m.group(3).split() if n.startswith("normal/")]
            for n in names:
                if n not in opened:
                    opened.append(n)
                    if len(opened) == 1:
                        first_normal_at = now
                        if kind == "any":
                            cut_at = now + rnd.uniform(2, 2.5 * SPLIT)
                            why = "anywhere"
                        elif kind == "close":
                            # The first file starts with the queue's pre-buffer and is split
                            # at the first whole second past SPLIT: its close begins about
                            # SPLIT + 2 s after its name appears and takes some 0.1 s here.
                            cut_at = now + SPLIT + 2.0 + rnd.uniform(0.0, 0.25)
                            why = "during a close"
                    if len(opened) == 2 and kind == "split":
                        cut_at = now + rnd.uniform(0, 3)
                        why = "after a split"
            if cut_at and now >= cut_at:
                break
        else:
            raise RuntimeError("the recording boot ended before the cut")
    finally:
        cut = time.time()
        p.kill()
        p.wait()
        lf.close()
    if not offsets:
        raise RuntimeError("no tick from the machine")
    guest_cut = cut - min(offsets[-30:])  # the least console delay of the last 3 s
    lag = lag_summary(open(log, errors="replace").read(), guest_cut - 3.0)
    return guest_cut, why, event_open, opened, first_normal_at, lag


def fsck(img):
    r = sh("fsck.fat", "-n", img, check=False)
    return r.returncode, r.stdout.strip().replace("\n", " | ")


def copy_out(img, dst):
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    files = []
    for folder in ("normal", "event"):
        r = sh("mdir", "-i", img, "-b", f"::/{folder}", check=False)
        for line in r.stdout.split():
            name = line.rsplit("/", 1)[-1]
            if name.lower().endswith(".avi"):
                out = os.path.join(dst, folder + "_" + name)
                sh("mcopy", "-n", "-i", img, f"::/{folder}/{name}", out)
                files.append((folder, name, out))
    return files


def check_file(path):
    """Problems of one recording (empty when intact), and its last front frame time."""
    bad = []
    r = sh("ffprobe", "-v", "error", "-count_packets", "-show_entries",
           "stream=index,codec_type,nb_read_packets,nb_frames", "-of", "json", path, check=False)
    if r.returncode != 0:
        return [f"ffprobe: {r.stdout.strip()[:200]}"], None
    for s in json.loads(r.stdout).get("streams", []):
        if s["codec_type"] in ("video", "data") and s.get("nb_frames") != s.get("nb_read_packets"):
            bad.append(f"stream {s['index']}: header {s.get('nb_frames')} packets "
                       f"{s.get('nb_read_packets')}")
    r = sh("ffmpeg", "-v", "error", "-xerror", "-i", path, "-map", "0:v", "-f", "null", "-",
           check=False)
    if r.returncode != 0:
        bad.append(f"ffmpeg: {r.stdout.strip()[:200]}")
    t = [unpack(h)["time"] for cid, h in tx_chunks(path) if cid in (b"03tx", b"02tx")]
    return bad, (t[-1] if t else None)


def one_cut(work, n, kind, rnd):
    img = f"{work}/card{n}.img"
    if os.path.exists(img):
        os.unlink(img)
    sh("truncate", "-s", "4G", img)
    sh("mkfs.fat", "-F", "32", "-s", "128", img)
    guest_cut, why, event_open, opened, _, lag = record_and_cut(work, img, kind, rnd,
                                                               f"{work}/cut{n}-record.log")
    fsck_rc, fsck_out = fsck(img)
    repaired = ""
    # An emulated kernel now and then stalls at boot on a loaded PC (RCU stalls, before
    # /init runs): such a boot is given up and started again. The repair runs once per boot.
    for attempt in range(3):
        log = f"{work}/cut{n}-repair.log"
        p, lf = qemu(work, img, ["--repair-only"], log)
        try:
            for _, s in lines(p, lf, time.time() + 180):
                if "PCUT repaired" in s:
                    repaired = s[s.index("PCUT repaired"):]
                if "PCUT card unmounted" in s:
                    break
        finally:
            if p.poll() is None:
                time.sleep(2)  # the machine powers off right after the unmount
                p.kill()
            p.wait()
            lf.close()
        text = open(log, errors="replace").read()
        if "PCUT card mounted" in text or attempt == 2:
            break
        os.replace(log, f"{log}.stalled{attempt}")
    # What the repair boot's kernel left (a card mounted dirty stays dirty), then fsck.fat -a:
    # after it fsck.fat -n must find nothing.
    fsck2_rc, fsck2_out = fsck(img)
    sh("fsck.fat", "-a", img, check=False)
    fsck3_rc, fsck3_out = fsck(img)
    files = copy_out(img, f"{work}/cut{n}-files")
    problems = []
    if "card unmounted" not in open(f"{work}/cut{n}-repair.log").read():
        problems.append("the repair boot did not end cleanly")
    for boot in ("record", "repair"):
        text = open(f"{work}/cut{n}-{boot}.log", errors="replace").read()
        if "Sanitizer" in text or "runtime error:" in text:
            problems.append(f"a sanitizer report in the {boot} boot's log")
    if fsck3_rc != 0:
        problems.append(f"fsck.fat -a left: {fsck3_out}")
    last = {"normal": None, "event": None}  # newest front frame in each folder
    for folder, name, path in files:
        if re.search(r"-(normal|event|manual)\.avi$", name, re.I):
            problems.append(f"open name left: {folder}/{name}")
        bad, t = check_file(path)
        problems += [f"{folder}/{name}: {b}" for b in bad]
        if t is not None and (last[folder] is None or t > last[folder]):
            last[folder] = t
    # The newest frame on the card: an event may have taken the normal file's last seconds
    # (and the rest of a short normal file is removed).
    newest = max((t for t in last.values() if t is not None), default=None)
    lost = None if newest is None else guest_cut - newest
    lost_event = None if not event_open or last["event"] is None else guest_cut - last["event"]
    if lost is None:
        problems.append("no front frame on the card")
    elif lost > MAX_LOST:
        problems.append(f"lost {lost:.3f} s of normal video")
    if lost_event is not None and lost_event > MAX_LOST:
        problems.append(f"lost {lost_event:.3f} s of event video")
    # Keep the card only when something is wrong.
    if not problems:
        os.unlink(img)
    return {"n": n, "kind": why, "files": len(files), "lost": lost, "lost_event": lost_event,
            "fsck_rc": fsck_rc, "fsck": fsck_out, "fsck2": fsck2_out, "repair": repaired,
            "lag": lag, "problems": problems}


def main():
    global KERNEL
    if sys.argv[1] == "--lag":  # pcut_cut.py --lag LOG [FROM [TO]]: a pcut_rec run's figures
        print(lag_summary(open(sys.argv[2], errors="replace").read(),
                          *(float(a) for a in sys.argv[3:5])))
        return
    work, cuts = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time())
    KERNEL = os.environ["ZR_KIMAGE"]
    rnd = random.Random(seed)
    # ZR_PCUT_KINDS picks the cut moments (comma-separated), in turn; all four by default.
    kinds = os.environ.get("ZR_PCUT_KINDS", "split,event,close,any").split(",")
    if not kinds or any(k not in ("split", "event", "close", "any") for k in kinds):
        sys.exit(f"pcut: ZR_PCUT_KINDS takes split, event, close, any: {kinds}")
    print(f"pcut: {cuts} cuts, seed {seed}")
    results = []
    for n in range(cuts):
        r = one_cut(work, n, kinds[n % len(kinds)], rnd)
        results.append(r)
        ev = "" if r["lost_event"] is None else f", event lost {r['lost_event']:.3f} s"
        lost = "-" if r["lost"] is None else f"{r['lost']:.3f}"
        print(f"cut {n} ({r['kind']}): {r['files']} files, lost {lost} s{ev}; "
              f"{r['repair']}")
        print(f"  fsck.fat -n after the cut: {r['fsck']}")
        print(f"  fsck.fat -n after the repair: {r['fsck2']}")
        print(f"  the last 3 s before the cut: {r['lag']}")
        for p in r["problems"]:
            print(f"  FAIL {p}")
        sys.stdout.flush()
    losses = sorted([r["lost"] for r in results if r["lost"] is not None] +
                    [r["lost_event"] for r in results if r["lost_event"] is not None])
    if losses:
        q = lambda f: losses[min(len(losses) - 1, int(f * len(losses)))]  # noqa: E731
        print(f"video lost per cut (s), {len(losses)} losses (card and open event files): "
              f"min {losses[0]:.3f} median {q(0.5):.3f} p90 {q(0.9):.3f} max {losses[-1]:.3f}")
        edges = [0.25, 0.5, 0.75, 1.0, float("inf")]
        low = 0.0
        for e in edges:
            n = sum(1 for x in losses if low <= x < e)
            label = f"{low:.2f}-{e:.2f} s" if e != float("inf") else f">= {low:.2f} s"
            print(f"  {label:>12}: {'#' * n} {n}")
            low = e
    failed = [r["n"] for r in results if r["problems"]]
    print("PASS" if not failed else f"FAIL: cuts {failed}")
    sys.exit(1 if failed else 0)


main()
