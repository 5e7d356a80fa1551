#!/usr/bin/env python3
"""TAVRIK.COM in DOSBox, as a user runs it: one case per run, named on the
command line (--list names them all).

Each run gets a fresh folder mounted as D:, a generated dosbox.conf (SDL's dummy
video and audio drivers, cycles=fixed so that timing repeats) and an autoexec
that runs the program once through RUNTEST.COM, with standard input and output
redirected to files, records the exit status through an IF ERRORLEVEL ladder
and exits. RUNTEST.COM sends standard error to a file too and checks that the
timer was given back. A timeout guards against hangs.

The MIDI line: DOSBox's null modem (without transparent:1) forwards every change
of the serial controller's break bit as a control message, so a run with the
line connected sees each space run of every frame (not their lengths). A frame
of byte b has a fixed number of space runs, so the count over a whole playback
tells whether exactly the expected bytes left.
"""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
BANNER = (b"Lorvane, Tavrik version 0.10\r\n"
          b"A Standard MIDI File player for a sound module on the serial port.\r\n"
          b"\r\n"
          b"usage: tavrik <filename.mid>\r\n")
CLOSING = [b for c in range(16) for b in (0xB0 + c, 0x7B, 0x00, 0xB0 + c, 0x78, 0x00)]
STATUSES = [255, 254, 253, 252, 251, 250, 4, 3, 2, 1, 0]  # 4 stands for 4 to 249


# ---- Songs ---------------------------------------------------------------------
def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events):
    """events: (delta ticks, event bytes) pairs; End of Track is added."""
    data = b"".join(vlq(delta) + event for delta, event in events) + vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def smf(tracks, division=96):
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), division) + b"".join(tracks)


def notes(count, spacing, key=60):
    """`count` notes, one every `spacing` ticks, each sounding half of it: the
    events and the bytes that the sequencer sends for them."""
    events, sent = [], []
    for i in range(count):
        on, off = bytes([0x90, key, 100]), bytes([0x80, key, 0])
        events += [(0 if i == 0 else spacing - spacing // 2, on), (spacing // 2, off)]
        sent += list(on) + list(off)
    return events, sent


def song_of_seconds(seconds):
    """A one-track song of notes, every half second at 120 bpm and 96 ticks a
    quarter note, lasting `seconds`."""
    events, sent = notes(int(seconds * 2), 96)
    return smf([track(events)]), sent


def song_with_padding(padding):
    """A song whose image is about `padding` bytes larger: sequencer-specific
    meta events (lengths count 16 bits in the sequencer) stand first in the
    first track, a second track starts behind them, and the notes of both lie
    beyond them."""
    first, sent_first = notes(4, 48, key=60)
    second, sent_second = notes(4, 48, key=64)
    pads = []
    while padding > 0:
        n = min(padding, 60000)
        pads.append((0, b"\xFF\x7F" + vlq(n) + bytes(i & 0x7F for i in range(n))))
        padding -= n
    return smf([track(pads + first), track(second)]), sent_first + sent_second


def space_runs(byte):
    """Space runs in the frame of `byte`: start bit, data bits (least
    significant first, 1 = mark), stop bit, behind an idle mark line."""
    levels = [1, 0] + [(byte >> i) & 1 for i in range(8)] + [1]
    return sum(1 for a, b in zip(levels, levels[1:]) if a == 1 and b == 0)


def runs_of(stream):
    return sum(space_runs(b) for b in stream)


# ---- One DOSBox run ------------------------------------------------------------
class LineCapture:
    """The null modem's far end: DOSBox connects to it and sends a control
    message (FFh, flags: bit 2 break) whenever the break bit changes."""

    def __init__(self):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(60)
        self.port = self.server.getsockname()[1]
        self.data = b""
        self.thread = threading.Thread(target=self._receive, daemon=True)
        self.thread.start()

    def _receive(self):
        try:
            conn, _ = self.server.accept()
        except OSError:
            return
        with conn:
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    break
                if not chunk:
                    break
                self.data += chunk

    def finish(self):
        self.thread.join(timeout=5)
        self.server.close()

    def break_levels(self):
        """The break bit after each control message, in order; data bytes from
        the controller's own transmitter are returned apart."""
        levels, data, i = [], [], 0
        while i < len(self.data):
            b = self.data[i]
            if b == 0xFF and i + 1 < len(self.data):
                if self.data[i + 1] == 0xFF:
                    data.append(0xFF)
                else:
                    levels.append(bool(self.data[i + 1] & 0x04))
                i += 2
            else:
                data.append(b)
                i += 1
        return levels, data


class Result:
    def __init__(self, status, out, err, seconds, levels, data):
        self.status, self.out, self.err, self.seconds = status, out, err, seconds
        self.levels, self.line_data = levels, data

    def space_runs(self):
        return sum(1 for a, b in zip([False] + self.levels, self.levels) if b and not a)

    def __str__(self):
        return (f"status {self.status}, {self.seconds:.1f} s, stdout {self.out!r}, stderr {self.err!r}, "
                f"{self.space_runs()} space runs on the line")


class Dosbox:
    def __init__(self, args, serial="dummy", cycles=20000):
        self.args, self.serial, self.cycles = args, serial, cycles
        self.files = {}

    def run(self, arguments, stdin=None, timeout=40, program="TAVRIK.COM"):
        with tempfile.TemporaryDirectory(prefix="tavrik-dos-") as top:
            drive = os.path.join(top, "d")
            os.mkdir(drive)
            for name in ("TAVRIK.COM", "RUNTEST.COM", "PCTEST.COM"):
                shutil.copy(os.path.join(self.args.com_dir, name), drive)
            for name, content in self.files.items():
                with open(os.path.join(drive, name), "wb") as f:
                    f.write(content)
            redirect = ""
            if stdin is not None:
                with open(os.path.join(drive, "IN.TXT"), "wb") as f:
                    f.write(stdin)
                redirect = " < D:\\IN.TXT"
            batch = ["@echo off",
                     f"RUNTEST.COM D:\\ERR.TXT {program} {arguments}{redirect} > D:\\OUT.TXT".replace("  ", " ")]
            for s in STATUSES:
                batch.append(f"IF ERRORLEVEL {s} GOTO S{s}")
            for s in STATUSES:
                batch += [f":S{s}", f"ECHO {s} > D:\\STATUS.TXT", "GOTO END"]
            batch.append(":END")
            with open(os.path.join(drive, "RUN.BAT"), "w", newline="\r\n") as f:
                f.write("\n".join(batch) + "\n")

            capture = LineCapture() if self.serial == "line" else None
            serial = f"nullmodem server:127.0.0.1 port:{capture.port}" if capture else self.serial
            conf = os.path.join(top, "dosbox.conf")
            with open(conf, "w") as f:
                f.write("\n".join([
                    "[sdl]", "fullscreen=false", "output=surface",
                    "[dosbox]", "machine=svga_s3", "memsize=16", f"captures={os.path.join(top, 'captures')}",
                    "[cpu]", "core=normal", "cputype=386", f"cycles=fixed {self.cycles}",
                    "[mixer]", "nosound=true",
                    "[serial]", f"serial1={serial}",
                    "[autoexec]", f"mount d \"{drive}\"", "d:", "call RUN.BAT", "exit", ""]))
            env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=top)
            started = time.monotonic()
            try:
                subprocess.run([self.args.dosbox, "-conf", conf, "-noconsole"], env=env, timeout=timeout,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=top)
            except subprocess.TimeoutExpired:
                pass
            seconds = time.monotonic() - started
            levels, data = [], []
            if capture:
                capture.finish()
                levels, data = capture.break_levels()

            def read(name):
                path = os.path.join(drive, name)
                return open(path, "rb").read() if os.path.exists(path) else None

            status = read("STATUS.TXT")
            return Result(int(status) if status is not None else None, read("OUT.TXT"), read("ERR.TXT"),
                          seconds, levels, data)


# ---- The cases -----------------------------------------------------------------
class Failure(Exception):
    pass


def expect(condition, what, result):
    if not condition:
        raise Failure(f"{what}\n  got: {result}")


def case_banner(args):
    """No argument: the banner on the console, status 0."""
    r = Dosbox(args).run("")
    expect(r.status == 0, "status 0", r)
    expect(r.out == BANNER, "the banner, every line ended by CR LF", r)
    expect(r.err == b"", "nothing on standard error", r)


def case_no_serial_port(args):
    """No COM1 in the BIOS table: the message on standard error, status 1."""
    box = Dosbox(args, serial="disabled")
    box.files["SONG.MID"], _ = song_of_seconds(1)
    r = box.run("SONG")
    expect(r.status == 1, "status 1", r)
    expect(r.err == b"Serial interface not found.\r\n", "the message on standard error", r)
    expect(r.out == b"", "nothing on standard output", r)


def case_missing_file(args):
    """A missing file: its message box waits for a key, then status 0. Without
    a key the program keeps waiting."""
    r = Dosbox(args, serial="line").run("MISSING", stdin=b"x")
    expect(r.status == 0, "status 0 after the key", r)
    expect(r.err == b"" and r.out == b"", "no output on the console", r)
    expect(r.space_runs() == 0, "nothing on the MIDI line", r)
    waiting = Dosbox(args).run("MISSING", timeout=6)
    expect(waiting.status is None, "still waiting for a key when no key comes", waiting)


def case_song_plays_to_its_end(args):
    """A short song plays to its end with status 0: every byte of it and the
    closing All Notes Off and All Sound Off leave on the line, in the song's
    time. Keys other than Esc change nothing."""
    box = Dosbox(args, serial="line")
    box.files["SHORT.MID"], sent = song_of_seconds(3)
    r = box.run("SHORT", stdin=b"ab ")
    expect(r.status == 0, "status 0", r)
    expect(r.err == b"" and r.out == b"", "no output on the console", r)
    expect(r.space_runs() == runs_of(sent + CLOSING), f"{runs_of(sent + CLOSING)} space runs: every byte sent", r)
    expect(r.levels and not r.levels[-1], "the line left at mark", r)
    expect(not r.line_data, "nothing from the controller's own transmitter", r)
    expect(r.seconds >= 3, "the song's three seconds", r)


def case_esc_ends_a_long_song(args):
    """Esc from standard input ends a song of a minute at once: what was sent
    before it, then the closing bytes, status 0."""
    box = Dosbox(args, serial="line")
    box.files["LONG.MID"], sent = song_of_seconds(60)
    r = box.run("LONG", stdin=b"\x1b")
    expect(r.status == 0, "status 0", r)
    prefixes = [runs_of(sent[:n] + CLOSING) for n in range(0, 7)]
    expect(r.space_runs() in prefixes, f"the closing bytes behind at most one note ({prefixes})", r)
    expect(r.seconds < 30, "ended long before the song", r)


def case_ticks_owed_during_a_long_message(args):
    """At about 960 ticks a second, a system exclusive message of 400 bytes
    (128 ms on the line) lets some 120 timer interrupts arrive inside one pass:
    they are owed and run back to back, and every byte still leaves."""
    sysex = bytes([0x41, 0x10, 0x42, 0x12] + [0x40] * 395 + [0xF7])
    events, sent = notes(20, 2)
    tempo = (0, b"\xFF\x51\x03" + (100000).to_bytes(3, "big"))
    song = smf([track([tempo, (1, b"\xF0" + vlq(len(sysex)) + sysex)] + events)])
    box = Dosbox(args, serial="line")
    box.files["FAST.MID"] = song
    r = box.run("FAST")
    stream = [0xF0] + list(sysex) + sent + CLOSING
    expect(r.status == 0, "status 0", r)
    expect(r.space_runs() == runs_of(stream), f"{runs_of(stream)} space runs: every byte sent", r)


def case_large_song_plays(args):
    """Songs larger than 64 KB play from far memory, up to what conventional
    memory holds: a 400 KB song sends all its notes, the second track's start
    lying far beyond the first 64 KB."""
    box = Dosbox(args, serial="line")
    box.files["LARGE.MID"], sent = song_with_padding(400 * 1024)
    r = box.run("LARGE")
    expect(r.status == 0, "status 0", r)
    expect(r.space_runs() == runs_of(sent + CLOSING), f"{runs_of(sent + CLOSING)} space runs: every byte sent", r)


def case_song_too_large_for_memory(args):
    """A song larger than free conventional memory is "Not enough memory": a
    message box and a key, nothing on the line, status 0."""
    box = Dosbox(args, serial="line")
    box.files["HUGE.MID"], _ = song_with_padding(700 * 1024)
    r = box.run("HUGE", stdin=b"x")
    expect(r.status == 0, "status 0 after the key", r)
    expect(r.space_runs() == 0, "nothing on the MIDI line", r)


def case_too_slow_to_calibrate(args):
    """A machine too slow for the MIDI rate: start-up refuses to play."""
    box = Dosbox(args, serial="line", cycles=200)
    box.files["SHORT.MID"], _ = song_of_seconds(1)
    r = box.run("SHORT", timeout=60)
    expect(r.status == 1, "status 1", r)
    expect(r.err == b"MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\r\n", "the refusal", r)
    expect(r.space_runs() == 0, "nothing on the MIDI line", r)


def case_binding(args):
    """The PC binding and the runtime, checked by PCTEST.COM from inside."""
    box = Dosbox(args)
    box.files["DATA.BIN"] = bytes(i * 7 % 251 for i in range(100000))
    r = box.run("", stdin=b"a\x00;b", program="PCTEST.COM")
    lines = (r.out or b"").decode("ascii", "replace").splitlines()
    failed = [line for line in lines if not line.startswith("ok ")]
    expect(r.status == 0 and failed == ["all passed"], "every check passed:\n    " + "\n    ".join(failed), r)
    expect(len(lines) > 40, "all checks ran", r)


CASES = {name[len("case_"):]: f for name, f in sorted(globals().items()) if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dosbox", default="dosbox")
    parser.add_argument("--com-dir", help="folder holding TAVRIK.COM, RUNTEST.COM and PCTEST.COM")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.case not in CASES:
        parser.error(f"no case {args.case!r}; --list names them")
    if shutil.which(args.dosbox) is None:
        print(f"{args.dosbox} is not installed (tools/install-deps installs it)")
        # CI installs DOSBox: there its absence is a failure, not a skip.
        return 1 if os.environ.get("CI") else SKIP
    try:
        CASES[args.case](args)
    except Failure as failure:
        print(f"{args.case}: {CASES[args.case].__doc__.split(chr(10))[0]}\n{failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
