#!/usr/bin/python3
# geotag.py: how far each frame's GPS fields are from where the frame was taken
# Copyright (C) 2026 The libvantrel authors
#
# This library is free software; you can redistribute it and/or
# modify it under the terms of the GNU Lesser General Public
# License as published by the Free Software Foundation; either
# version 2.1 of the License, or (at your option) any later version.
#
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Drive a vehicle of known motion past the real gpsd and exifmux.

A thread writes the vehicle's NMEA into a pty (nmea.Feed); a private gpsd
on a free loopback port reads it; `videotestsrc is-live=true ! jpegenc !
exifmux gpsd=... ! multifilesink` takes the frames. Each frame is read back
and compared with the true position at its own capture instant
(DateTimeOriginal + SubSecTimeOriginal + OffsetTimeOriginal, plus the NMEA
clock's shift). The run prints a table, then one line of JSON.

    tests/geotag/geotag.py --build build --case straight --frames 60

Exit status 0 when the frames were measured, 1 when the run failed, 77 when
gpsd is not installed. Everything started is stopped and the temporary
directory removed on every exit, SIGINT and SIGTERM included.
"""

import argparse
import datetime
import glob
import json
import math
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import nmea  # noqa: E402
import trajectory  # noqa: E402

SKIP = 77
# Frames during which the vehicle has stood still this long count as standing.
SETTLE = 1.5
# Below this true speed (m/s) a frame does not count as moving.
MOVING = 0.1
# Consecutive moving frames this close (metres) are duplicates to
# mapillary_tools.
DUPLICATE = 0.1


class RunError(Exception):
    pass


def find_gpsd():
    path = os.environ.get("GPSD")
    if path:
        return path if os.access(path, os.X_OK) else None
    return shutil.which("gpsd", path="/usr/sbin:/usr/bin:/sbin:/bin")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(proc, wait=3):
    """Ends @proc and its process group, SIGTERM first."""
    if proc is None or proc.poll() is not None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(wait)
            return
        except subprocess.TimeoutExpired:
            pass


def parse_gps_time(text):
    """Seconds since the epoch of gpsd's "2027-01-02T19:00:00.000Z"."""
    try:
        when = datetime.datetime.strptime(text.rstrip("Z"), "%Y-%m-%dT%H:%M:%S.%f")
    except ValueError:
        try:
            when = datetime.datetime.strptime(text.rstrip("Z"), "%Y-%m-%dT%H:%M:%S")
        except ValueError:
            return None
    return when.replace(tzinfo=datetime.timezone.utc).timestamp()


class Gpsd:
    """The real gpsd on a free loopback port, reading @device; a watcher of
    our own records each TPV with the real time it came."""

    def __init__(self, program, device, workdir, log):
        self.program = program
        self.device = device
        self.workdir = workdir
        self.log = log
        self.proc = None
        self.port = None
        self.shm_key = None
        self.tpvs = []            # (receipt, TPV)
        self._fix = threading.Event()
        self._stop = threading.Event()
        self._sock = None
        self._thread = None

    def start(self, timeout=10):
        for _ in range(5):
            self.port = free_port()
            # gpsd exports its fixes in SysV shared memory under a key; one of
            # its own per instance, so that runs side by side do not meet
            # ("Gt" and the port), removed when it has stopped.
            self.shm_key = 0x47740000 | self.port
            env = dict(os.environ, GPSD_SHM_KEY="0x%08X" % self.shm_key)
            argv = [self.program, "-N", "-n", "-b", "-S", str(self.port),
                    "-F", os.path.join(self.workdir, "gpsd.sock"), self.device]
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                         stderr=self.log, env=env, start_new_session=True)
            deadline = time.time() + timeout
            while time.time() < deadline and self.proc.poll() is None:
                try:
                    self._sock = socket.create_connection(("127.0.0.1", self.port), timeout=1)
                    break
                except OSError:
                    time.sleep(0.05)
            if self._sock is not None:
                break
            self.stop()
        if self._sock is None:
            raise RunError("gpsd did not start (see its log)")
        self._sock.settimeout(0.5)
        self._sock.sendall(b'?WATCH={"enable":true,"json":true}\n')
        self._thread = threading.Thread(target=self._watch, name="gpsd-watch", daemon=True)
        self._thread.start()

    def _watch(self):
        pending = b""
        while not self._stop.is_set():
            try:
                data = self._sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            now = time.time()
            pending += data
            *lines, pending = pending.split(b"\n")
            for line in lines:
                try:
                    report = json.loads(line)
                except ValueError:
                    continue
                if isinstance(report, dict) and report.get("class") == "TPV":
                    self.tpvs.append((now, report))
                    if report.get("mode", 0) >= 2 and "time" in report:
                        self._fix.set()

    def wait_fix(self, timeout):
        return self._fix.wait(timeout)

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(2)
        if self._sock is not None:
            self._sock.close()
            self._sock = None
        stop_process(self.proc)
        if self.shm_key is not None:
            subprocess.run(["ipcrm", "-M", "0x%08x" % self.shm_key], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=10, check=False)
            self.shm_key = None


def gst_environment(build):
    env = dict(os.environ)
    if build:
        env["GST_PLUGIN_PATH_1_0"] = os.path.join(os.path.abspath(build), "plugin")
        env.setdefault("GST_REGISTRY_1_0", os.path.join(os.path.abspath(build), "tests",
                                                        "geotag", "registry.bin"))
        os.makedirs(os.path.dirname(env["GST_REGISTRY_1_0"]), exist_ok=True)
    if not env.get("GST_PLUGIN_PATH_1_0"):
        raise RunError("no plug-in: give --build DIR or set GST_PLUGIN_PATH_1_0")
    env.setdefault("GST_REGISTRY_FORK", "no")
    env.setdefault("TZ", "UTC")
    return env


def run_pipeline(frames, fps, port, properties, outdir, env, timeout):
    """Runs the pipeline for @frames frames; returns (exifmux-gpsd messages,
    warnings and errors, gst-launch-1.0's status)."""
    description = ("videotestsrc is-live=true num-buffers=%d pattern=ball ! "
                   "video/x-raw,width=160,height=120,framerate=%d/1 ! jpegenc ! "
                   "exifmux name=mux gpsd=127.0.0.1:%d %s ! multifilesink location=%s"
                   % (frames, fps, port, " ".join(shlex.quote(p) for p in properties),
                      shlex.quote(os.path.join(outdir, "frame-%05d.jpg"))))
    argv = ["gst-launch-1.0", "-m", "-e"] + shlex.split(description)
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        stop_process(proc)
        raise RunError("the pipeline did not end within %d s" % timeout)
    finally:
        stop_process(proc)
    text = out.decode("utf-8", "replace")
    messages = [line.split("(element):", 1)[1].strip() for line in text.splitlines()
                if "exifmux-gpsd" in line and "(element):" in line]
    problems = [line.strip() for line in text.splitlines()
                if line.startswith(("WARNING", "ERROR"))]
    return messages, problems, proc.returncode, text


# Reading frames back.

def _ratio(value):
    return float(value.num) / value.den if value.den else None


def _dms(tag):
    values = [_ratio(v) for v in tag.values]
    if len(values) != 3 or None in values:
        return None
    return values[0] + values[1] / 60.0 + values[2] / 3600.0


def capture_instant(tags):
    """Seconds since the epoch of a frame's DateTimeOriginal,
    SubSecTimeOriginal and OffsetTimeOriginal, or None."""
    text = tags.get("EXIF DateTimeOriginal")
    if text is None:
        return None
    try:
        when = datetime.datetime.strptime(str(text).strip(), "%Y:%m:%d %H:%M:%S")
    except ValueError:
        return None
    subsec = str(tags.get("EXIF SubSecTimeOriginal", "")).strip()
    fraction = int(subsec) / 10 ** len(subsec) if subsec.isdigit() else 0.0
    # Without its zone the instant is not known.
    offset = str(tags.get("EXIF OffsetTimeOriginal", "")).strip()
    try:
        sign = -1 if offset[0] == "-" else 1
        hours, minutes = offset[1:].split(":")
        zone = datetime.timezone(sign * datetime.timedelta(hours=int(hours),
                                                           minutes=int(minutes)))
    except (ValueError, IndexError):
        return None
    return when.replace(tzinfo=zone).timestamp() + fraction


def gps_reading(tags):
    """(latitude, longitude, GPS time in seconds since the epoch or None),
    or None without a position."""
    lat, lon = tags.get("GPS GPSLatitude"), tags.get("GPS GPSLongitude")
    if lat is None or lon is None:
        return None
    lat, lon = _dms(lat), _dms(lon)
    if lat is None or lon is None:
        return None
    if str(tags.get("GPS GPSLatitudeRef", "N")).strip() == "S":
        lat = -lat
    if str(tags.get("GPS GPSLongitudeRef", "E")).strip() == "W":
        lon = -lon
    stamp = None
    date, hms = tags.get("GPS GPSDate"), tags.get("GPS GPSTimeStamp")
    if date is not None and hms is not None and len(hms.values) == 3:
        try:
            day = datetime.datetime.strptime(str(date).strip(), "%Y:%m:%d")
            parts = [_ratio(v) for v in hms.values]
            stamp = (day.replace(tzinfo=datetime.timezone.utc).timestamp()
                     + parts[0] * 3600 + parts[1] * 60 + parts[2])
        except (ValueError, TypeError):
            stamp = None
    return lat, lon, stamp


def read_frames(outdir):
    import exifread
    frames = []
    for path in sorted(glob.glob(os.path.join(outdir, "frame-*.jpg"))):
        with open(path, "rb") as f:
            tags = exifread.process_file(f, details=False)
        frames.append({"file": os.path.basename(path), "capture": capture_instant(tags),
                       "gps": gps_reading(tags)})
    return frames


# Figures.

def summary(values):
    if not values:
        return {"count": 0, "median": None, "p95": None, "max": None}
    ordered = sorted(values)
    n = len(ordered)
    median = ordered[n // 2] if n % 2 else 0.5 * (ordered[n // 2 - 1] + ordered[n // 2])
    return {"count": n, "median": median, "p95": ordered[max(0, math.ceil(0.95 * n) - 1)],
            "max": ordered[-1]}


def span(values):
    return {"min": min(values) if values else None, "max": max(values) if values else None}


def measure(frames, path, clock_shift):
    """The figures of @frames against @path, the true trajectory."""
    errors = {"all": [], "moving": [], "standing": []}
    lags, ahead = [], []
    without_gps = without_time = 0
    previous = None
    pairs = duplicates = 0
    for frame in frames:
        capture, gps = frame["capture"], frame["gps"]
        if capture is None:
            without_time += 1
        if gps is None:
            without_gps += 1
        if capture is None or gps is None:
            frame["error"] = None
            previous = None
            continue
        at = capture + clock_shift
        truth = path.at(at)
        east, north = trajectory.to_local(gps[0], gps[1])
        error = math.hypot(east - truth.east, north - truth.north)
        frame.update(error=error, east=east, north=north, true_east=truth.east,
                     true_north=truth.north)
        errors["all"].append(error)
        moving = truth.speed > MOVING
        if moving:
            errors["moving"].append(error)
        since = path.stopped_since(at)
        if since is not None and at - since >= SETTLE:
            errors["standing"].append(error)
        if gps[2] is not None:
            lags.append(at - gps[2])
            ahead.append(gps[2] - capture)
        if moving and previous is not None:
            pairs += 1
            if math.hypot(east - previous[0], north - previous[1]) <= DUPLICATE:
                duplicates += 1
        previous = (east, north) if moving else None
    return {
        "frames": len(frames),
        "without_gps": without_gps,
        "without_time": without_time,
        "error": {key: summary(values) for key, values in errors.items()},
        # Capture instant on the GPS's clock minus GPSDateStamp/GPSTimeStamp.
        "lag": span(lags),
        # GPSDateStamp/GPSTimeStamp minus the capture instant as written.
        "gps_minus_capture": span(ahead),
        "duplicates": {"pairs": pairs, "close": duplicates},
    }


def check_tpvs(tpvs, path, clock_shift):
    """How gpsd's own TPV reports compare with the truth at their time: the
    feed's check, before any frame is looked at."""
    delays, position, speed, track = [], [], [], []
    for receipt, report in tpvs:
        at = parse_gps_time(report.get("time", ""))
        if report.get("mode", 0) < 2 or at is None:
            continue
        delays.append(receipt + clock_shift - at)
        truth = path.at(at)
        if "lat" in report and "lon" in report:
            east, north = trajectory.to_local(report["lat"], report["lon"])
            position.append(math.hypot(east - truth.east, north - truth.north))
        if "speed" in report:
            speed.append(abs(report["speed"] - truth.speed))
        if "track" in report:
            track.append(abs((report["track"] - truth.course + 180.0) % 360.0 - 180.0))
    return {
        # When gpsd's reports reach a client, after their epoch (GPS clock).
        "tpv_delay": span(delays),
        "tpv": {"count": len(delays), "position_error_max": max(position, default=None),
                "speed_error_max": max(speed, default=None),
                "track_error_max": max(track, default=None)},
    }


def table(result):
    def metres(value):
        return "-" if value is None else "%.2f" % value

    def seconds(value):
        return "-" if value is None else "%.3f" % value

    lines = ["case %s, clock shift %+g s, NMEA %g ms late, properties: %s" % (
        result["case"], result["clock_shift"], result["delay"] * 1000,
        " ".join(result["properties"]) or "(none)")]
    lines.append("%-10s %6s %8s %8s %8s" % ("frames", "count", "median", "p95", "max"))
    for key in ("all", "moving", "standing"):
        s = result["error"][key]
        lines.append("%-10s %6d %8s %8s %8s" % (key, s["count"], metres(s["median"]),
                                                 metres(s["p95"]), metres(s["max"])))
    lines.append("frames %d, without GPS %d, without capture time %d" % (
        result["frames"], result["without_gps"], result["without_time"]))
    lines.append("capture - GPS time (GPS clock): %s to %s s; GPS time - capture as written: "
                 "%s to %s s" % (seconds(result["lag"]["min"]), seconds(result["lag"]["max"]),
                                 seconds(result["gps_minus_capture"]["min"]),
                                 seconds(result["gps_minus_capture"]["max"])))
    lines.append("consecutive moving frames <= %.1f m apart: %d of %d pairs" % (
        DUPLICATE, result["duplicates"]["close"], result["duplicates"]["pairs"]))
    tpv = result["tpv"]
    lines.append("gpsd: %d TPV with a fix, %s to %s s after their epoch; against the truth: "
                 "position %s m, speed %s m/s, track %s deg at most" % (
                     tpv["count"], seconds(result["tpv_delay"]["min"]),
                     seconds(result["tpv_delay"]["max"]), seconds(tpv["position_error_max"]),
                     seconds(tpv["speed_error_max"]), seconds(tpv["track_error_max"])))
    if result["gps_after_last_epoch"] is not None:
        lines.append("latest frame with a position after the last epoch sent: %s s" % seconds(
            result["gps_after_last_epoch"]))
    lines.append("exifmux-gpsd messages: %d%s" % (
        len(result["messages"]), "".join("\n  " + m for m in result["messages"])))
    return "\n".join(lines)


def run(args):
    gpsd_program = find_gpsd()
    if gpsd_program is None:
        print("geotag: gpsd is not installed (Debian: gpsd)", file=sys.stderr)
        return SKIP, None
    env = gst_environment(args.build)
    with tempfile.TemporaryDirectory(prefix="geotag-") as workdir:
        # The plug-in registry is built before the clock starts.
        check = subprocess.run(["gst-inspect-1.0", "exifmux"], env=env, capture_output=True,
                               timeout=120, check=False)
        if check.returncode != 0:
            raise RunError("gst-inspect-1.0 does not find exifmux in %s"
                           % env["GST_PLUGIN_PATH_1_0"])
        t0 = math.ceil(time.time() + args.clock_shift) + args.warmup
        path = trajectory.CASES[args.case](t0)
        outdir = os.path.join(workdir, "frames")
        os.mkdir(outdir)
        log_path = os.path.join(workdir, "gpsd.log")
        with open(log_path, "wb") as log, nmea.Feed(
                path, delay=args.delay, clock_shift=args.clock_shift, gst=args.gst,
                stop_after=(None if args.stop_after is None else t0 + args.stop_after)) as feed:
            gpsd = Gpsd(gpsd_program, feed.path, workdir, log)
            try:
                gpsd.start()
                if not gpsd.wait_fix(args.warmup + 5):
                    raise RunError("gpsd reported no fix from %s" % feed.path)
                # The frames start at t0 on the GPS's clock, or --phase later.
                wait = t0 + args.phase - args.clock_shift - time.time()
                if wait > 0:
                    time.sleep(wait)
                # The frames of --settle are taken, then left out: with
                # "interpolate" the last frames go out at EOS, extrapolated.
                messages, problems, status, output = run_pipeline(
                    args.frames + args.settle, args.fps, gpsd.port, args.property, outdir, env,
                    timeout=int((args.frames + args.settle) / args.fps) + 30)
            finally:
                gpsd.stop()
            if feed.errors:
                raise RunError("the feed failed: " + "; ".join(feed.errors))
        if status != 0:
            raise RunError("gst-launch-1.0 failed (%d):\n%s" % (status, output[-2000:]))
        frames = read_frames(outdir)[:args.frames]
        if args.keep:
            shutil.rmtree(args.keep, ignore_errors=True)
            shutil.copytree(outdir, os.path.join(args.keep, "frames"))
            shutil.copy(log_path, args.keep)
    result = {"case": args.case, "properties": args.property, "clock_shift": args.clock_shift,
              "delay": args.delay, "gst": args.gst, "t0": t0,
              "stop_after": args.stop_after}
    result.update(measure(frames, path, args.clock_shift))
    # The first frame's instant on the GPS clock after t0, where the cases'
    # phases are counted from (a late first fix from gpsd makes it late).
    captures = [f["capture"] for f in frames if f["capture"] is not None]
    result["start"] = min(captures) + args.clock_shift - t0 if captures else None
    result.update(check_tpvs(gpsd.tpvs, path, args.clock_shift))
    result["messages"] = messages
    result["clock_messages"] = sum("state=(string)clock" in m for m in messages)
    # How long after the last epoch sent (GPS clock) a frame was taken that
    # still carries a position; with --stop-after, how long a fix outlives
    # its feed.
    last = feed.written[-1][0] if feed.written and args.stop_after is not None else None
    later = [f["capture"] + args.clock_shift - last for f in frames
             if last is not None and f["gps"] is not None and f["capture"] is not None]
    result["epochs_sent"] = len(feed.written)
    result["gps_after_last_epoch"] = max(later) if later else None
    result["problems"] = problems
    if args.frames_json:
        with open(args.frames_json, "w") as f:
            json.dump(frames, f, indent=1)
    return 0, result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--case", choices=sorted(trajectory.CASES), default="straight")
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--fps", type=int, default=10)
    parser.add_argument("--delay", type=float, default=0.15,
                        help="seconds after its instant that an epoch's NMEA is written")
    parser.add_argument("--clock-shift", type=float, default=0.0,
                        help="seconds the NMEA clock is ahead of the system clock")
    parser.add_argument("--gst", action="store_true", help="send GST with deviations")
    parser.add_argument("--stop-after", type=float, default=None,
                        help="send no epoch later than this many seconds after the start")
    parser.add_argument("--settle", type=int, default=0,
                        help="frames taken after the measured ones and left out")
    parser.add_argument("--warmup", type=int, default=3,
                        help="seconds from the feed's start to the first frame")
    parser.add_argument("--phase", type=float, default=0.0,
                        help="seconds after a whole second at which the pipeline starts")
    parser.add_argument("--property", action="append", default=[], metavar="NAME=VALUE",
                        help="a further exifmux property (repeatable)")
    parser.add_argument("--build", help="the build directory (default: GST_PLUGIN_PATH_1_0)")
    parser.add_argument("--keep", metavar="DIR", help="copy the frames and gpsd's log to DIR")
    parser.add_argument("--frames-json", metavar="FILE", help="write each frame's figures")
    parser.add_argument("--json", action="store_true", help="print only the JSON line")
    args = parser.parse_args(argv)
    if args.frames < 2 or args.fps < 1 or not 0 <= args.delay < 1 or args.warmup < 1 \
            or not 0 <= args.phase < 1:
        parser.error("out of range: --frames >= 2, --fps >= 1, 0 <= --delay < 1, --warmup >= 1, "
                     "0 <= --phase < 1")

    def terminate(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGHUP, terminate)
    try:
        status, result = run(args)
    except RunError as e:
        print("geotag: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    if result is not None:
        if not args.json:
            print(table(result))
        print(json.dumps(result, sort_keys=True))
    return status


if __name__ == "__main__":
    sys.exit(main())
