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

The MPU-401: with `[midi] mpu401=uart` (or intelligent) and mididevice=none,
DOSBox's MPU-401 answers TAVRIK /MPU with no sound hardware behind it. Its raw
MIDI capture (CTRL-ALT-F8, under Xvfb as the screenshots are taken) writes what
it received into its captures folder as a MIDI file, one event a message with
its time in milliseconds, which is compared with the host build's trace.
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
import zlib

SKIP = 77
REQUIRE_ALL = False  # --require-all: what a case needs is there, or it fails
BANNER = (b"Lorvane, Tavrik version 0.10\r\n"
          b"A Standard MIDI File player for a sound module on the serial port.\r\n"
          b"\r\n"
          b"usage: tavrik [/SWITCH]... SONG[.MID]|PATTERN|LIST.M3U...\r\n"
          b"   or: tavrik /MON[=PORT] [/SWITCH]...\r\n"
          b"  /MPU[=PORT]      play through an MPU-401 in UART mode at PORT (hex, default\r\n"
          b"                   330) instead of the serial port\r\n"
          b"  /MON[=PORT]      show what the MIDI IN of an MPU-401 at PORT (hex, default\r\n"
          b"                   330) receives, and pass it on to the output, until Esc\r\n"
          b"  /D=SECONDS       pause between songs\r\n"
          b"  /TEMPO=PERCENT   play at 25 to 400 percent of the song's tempo\r\n"
          b"  /REPEAT[=N]      play each song N times, without N until Esc (/R too)\r\n"
          b"  /LOOPPOINTS      repeat from controller 111 or loopStart to loopEnd\r\n"
          b"  /RESET=GM|GS|XG  send that reset before each song\r\n"
          b"  /RESETWAIT=MS    hold the song MS after each reset (100 with /RESET)\r\n"
          b"  /SYSEXWAIT=MS    hold the song MS after every exclusive message\r\n"
          b"  /MUTE=CH[,CH]... mute these channels (1 to 16)\r\n"
          b"  /SOLO=CH[,CH]... play only these channels\r\n"
          b"  /TRANSPOSE=N     move the notes N semitones (-24 to 24; not the drums)\r\n"
          b"  /VOLUME=PERCENT  play the channels at 0 to 200 percent of their volume\r\n"
          b"Keys: Space pause, Left/Right 10 s back/on, Home start, < > tempo,\r\n"
          b"      Up/Down channel, M mute, S solo, [ ] transpose, - + volume,\r\n"
          b"      P previous, Enter or N next, Esc end\r\n")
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


def read_vlq(data, i):
    value = 0
    while True:
        value = (value << 7) | (data[i] & 0x7F)
        i += 1
        if not data[i - 1] & 0x80:
            return value, i


def messages(stream):
    """A byte stream as MIDI messages, each with its status byte (running
    status spelt out): (index of its first byte, bytes) pairs."""
    out, status, i = [], None, 0
    while i < len(stream):
        start = i
        if stream[i] == 0xF0:
            end = stream.index(0xF7, i) + 1
            out.append((start, bytes(stream[i:end])))
            i, status = end, None
            continue
        if stream[i] & 0x80:
            status, i = stream[i], i + 1
        length = 1 if status >> 4 in (0xC, 0xD) else 2
        out.append((start, bytes([status]) + bytes(stream[i:i + length])))
        i += length
    return out


def capture_messages(data):
    """DOSBox's raw MIDI capture: a one-track MIDI file of the messages its
    MPU-401 sent on, at one tick a millisecond. (milliseconds, bytes) pairs."""
    if data[:4] != b"MThd" or data[14:18] != b"MTrk":
        raise Failure(f"not a raw MIDI capture: {data[:20]!r}")
    division = struct.unpack(">H", data[12:14])[0]
    end = 22 + struct.unpack(">I", data[18:22])[0]
    out, status, ms, i = [], None, 0, 22
    while i < end:
        delta, i = read_vlq(data, i)
        ms += delta * 500 / division  # 500 ms a quarter note: the file gives no tempo
        if data[i] == 0xFF:  # End of Track
            length, j = read_vlq(data, i + 2)
            i = j + length
            continue
        if data[i] == 0xF0:
            length, j = read_vlq(data, i + 1)
            out.append((ms, b"\xF0" + data[j:j + length]))
            i = j + length
            continue
        if data[i] & 0x80:
            status, i = data[i], i + 1
        length = 1 if status >> 4 in (0xC, 0xD) else 2
        out.append((ms, bytes([status]) + data[i:i + length]))
        i += length
    return out


def space_runs(byte):
    """Space runs in the frame of `byte`: start bit, data bits (least
    significant first, 1 = mark), stop bit, behind an idle mark line."""
    levels = [1, 0] + [(byte >> i) & 1 for i in range(8)] + [1]
    return sum(1 for a, b in zip(levels, levels[1:]) if a == 1 and b == 0)


def runs_of(stream):
    return sum(space_runs(b) for b in stream)


def mixed_song():
    """Two tracks: notes on two channels, running status in the file, a
    program change, a controller, a pitch bend and two exclusive messages
    (General MIDI on, a GS reset), three seconds."""
    first = [(0, b"\xF0\x05\x7E\x7F\x09\x01\xF7"), (0, b"\xC0\x13"), (0, b"\xB0\x07\x64")]
    for i in range(6):
        first += [(0 if i == 0 else 48, bytes([0x90, 60 + i, 100])), (48, bytes([60 + i, 0]))]  # running status
    second = [(24, b"\xF0\x0A\x41\x10\x42\x12\x40\x00\x7F\x00\x41\xF7"), (24, b"\xE1\x00\x50")]
    for i in range(4):
        second += [(48 if i else 0, bytes([0x91, 48 + 2 * i, 90])), (96, bytes([0x81, 48 + 2 * i, 64]))]
    return smf([track(first), track(second)])


# ---- Screenshots ---------------------------------------------------------------
def read_png(path):
    """A non-interlaced PNG as rows of booleans, True where the pixel is light."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG file")
    chunks, i = {}, 8
    while i < len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        chunks.setdefault(kind, []).append(data[i + 8:i + 8 + length])
        i += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    if interlace:
        raise ValueError(f"{path} is interlaced")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)
    palette = chunks.get(b"PLTE", [b""])[0]
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b, c = previous[x], previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        previous = line
        row = []
        for x in range(width):
            if depth < 8:
                bit = x * depth
                value = (line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
                level = value * 255 // ((1 << depth) - 1)
            else:
                value = line[x * step]
                level = value
            if colour == 3:
                level = sum(palette[3 * value:3 * value + 3]) // 3
            elif colour in (2, 6):
                level = sum(line[x * step:x * step + 3]) // 3
            row.append(level > 127)
        rows.append(row)
    return width, height, rows


def frame_rows(width, height, rows):
    """The 640 x 200 frame from a screenshot: DOSBox shows mode 6 with every
    line doubled (640 x 400); a host screenshot is the frame itself."""
    if (width, height) == (640, 400):
        doubled = all(rows[2 * y] == rows[2 * y + 1] for y in range(200))
        if not doubled:
            raise ValueError("a 640 x 400 screenshot whose lines are not doubled")
        return [rows[2 * y] for y in range(200)]
    if (width, height) == (640, 200):
        return rows
    raise ValueError(f"a screenshot of {width} x {height}")


def screenshot_tools():
    return shutil.which("Xvfb") and shutil.which("xdotool")


def cannot_run(why):
    """Something the case needs is missing: it is skipped, except in CI and
    with --require-all, where everything is there and it is a failure."""
    print(why)
    return 1 if REQUIRE_ALL or os.environ.get("CI") else SKIP


def tool_missing(what):
    return cannot_run(f"{what} is not installed (tools/install-deps installs it)")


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
    def __init__(self, status, out, err, seconds, levels, data, screenshot=None, midi_capture=None):
        self.status, self.out, self.err, self.seconds = status, out, err, seconds
        self.levels, self.line_data = levels, data
        self.screenshot = screenshot  # the PNG's path, while the run's folder lasts
        self.midi_capture = midi_capture  # the raw MIDI capture's file, as bytes

    def space_runs(self):
        return sum(1 for a, b in zip([False] + self.levels, self.levels) if b and not a)

    def __str__(self):
        return (f"status {self.status}, {self.seconds:.1f} s, stdout {self.out!r}, stderr {self.err!r}, "
                f"{self.space_runs()} space runs on the line")


class Dosbox:
    def __init__(self, args, serial="dummy", cycles=20000, mpu401=None):
        """`mpu401`: DOSBox's [midi] mpu401 setting (uart, intelligent, none),
        with a MIDI device that needs no sound hardware; None leaves [midi] out."""
        self.args, self.serial, self.cycles, self.mpu401 = args, serial, cycles, mpu401
        self.files = {}

    def run(self, arguments, stdin=None, timeout=40, program="TAVRIK.COM", screenshot_at=None, keep=None,
            screenshot_after=None, fetch=(), capture_midi=False):
        """Runs the program once. With `screenshot_at`, DOSBox shows its screen on
        an Xvfb display of its own and is sent its screenshot key that many
        seconds after it started (or, with `screenshot_after`, once the program
        has made that file on D:); the run then ends there. `keep` (a folder)
        receives the screenshot. With `capture_midi`, DOSBox runs on a display
        too, its raw MIDI capture is started before the program runs (which
        waits for that at a PAUSE) and the capture comes back in the result.
        The files named in `fetch` that the program made on D: come back in the
        result's `files`."""
        with tempfile.TemporaryDirectory(prefix="tavrik-dos-") as top:
            drive = os.path.join(top, "d")
            os.mkdir(drive)
            for name in ("TAVRIK.COM", "RUNTEST.COM", "PCTEST.COM", "STACKS.COM"):
                shutil.copy(os.path.join(self.args.com_dir, name), drive)
            for name, content in self.files.items():
                with open(os.path.join(drive, name), "wb") as f:
                    f.write(content)
            redirect = ""
            if stdin is not None:
                with open(os.path.join(drive, "IN.TXT"), "wb") as f:
                    f.write(stdin)
                redirect = " < D:\\IN.TXT"
            # Before a capture, one PAUSE that shows DOSBox takes keys (its
            # file made), one held while the capture's key is sent.
            waits = ["PAUSE", "ECHO.>D:\\KEYS.TXT", "PAUSE"] if capture_midi else []
            batch = ["@echo off"] + waits + [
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
                    "[cpu]", "core=normal", "cputype=386",
                    "cycles=max" if self.cycles == "max" else f"cycles=fixed {self.cycles}",
                    "[mixer]", "nosound=true",
                    *(["[midi]", f"mpu401={self.mpu401}", "mididevice=none"] if self.mpu401 else []),
                    "[serial]", f"serial1={serial}",
                    "[autoexec]", f"mount d \"{drive}\"", "d:", "call RUN.BAT", "exit", ""]))
            env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=top)
            command = [self.args.dosbox, "-conf", conf, "-noconsole"]
            started = time.monotonic()
            shot = midi = None
            if capture_midi:
                midi = self._on_display(command, env, top, lambda e, box: self._capture_midi(e, box, top, timeout))
            elif screenshot_at is None:
                try:
                    subprocess.run(command, env=env, timeout=timeout, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, cwd=top)
                except subprocess.TimeoutExpired:
                    pass
            else:
                after = os.path.join(drive, screenshot_after) if screenshot_after else None
                shot = self._on_display(command, env, top,
                                        lambda e, box: self._screenshot(e, box, top, screenshot_at, keep, after, timeout))
            seconds = time.monotonic() - started
            levels, data = [], []
            if capture:
                capture.finish()
                levels, data = capture.break_levels()

            def read(name):
                path = os.path.join(drive, name)
                return open(path, "rb").read() if os.path.exists(path) else None

            status = read("STATUS.TXT")
            result = Result(int(status) if status is not None else None, read("OUT.TXT"), read("ERR.TXT"),
                            seconds, levels, data, shot, midi)
            result.files = {name: read(name) for name in fetch}
            return result

    def _on_display(self, command, env, top, act):
        """DOSBox on an Xvfb display of its own, with `act(env, dosbox)` doing
        the run's part there and returning its result (None: DOSBox could not
        start on the display). Another Xvfb starting on the machine at the same
        moment may take the display first: then it is tried again."""
        said = []
        for attempt in range(5):
            result = self._on_display_once(command, env, top, act, said)
            if result is not None:
                return result
            time.sleep(1)
        raise Failure("DOSBox could not open the Xvfb display; it said:\n" + "\n".join(said[-2:]))

    def _on_display_once(self, command, env, top, act, said):
        env = dict(env)
        del env["SDL_VIDEODRIVER"]
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        dosbox = None
        try:
            env["DISPLAY"] = ":" + xvfb.stdout.readline().decode().strip()
            log = open(os.path.join(top, "dosbox.log"), "w+")
            dosbox = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=top)
            result = act(env, dosbox)
            if result is None:
                log.seek(0)
                said.append(f"exit {dosbox.returncode} on {env['DISPLAY']}: " + log.read()[-400:].strip())
            return result
        finally:
            for process in (dosbox, xvfb):
                if process:
                    process.terminate()
                    try:
                        process.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()

    @staticmethod
    def _window(env):
        return subprocess.run(["xdotool", "search", "--name", "DOSBox"], env=env, capture_output=True,
                              text=True).stdout.split()

    @staticmethod
    def _key(env, window, key):
        subprocess.run(["xdotool", "key", "--window", window, key], env=env, capture_output=True)

    def _screenshot(self, env, dosbox, top, at, keep, after, timeout):
        deadline = time.monotonic() + timeout
        while after and not os.path.exists(after) and dosbox.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(at)
        if dosbox.poll() is not None:  # it could not start on the display
            return None
        window = self._window(env)
        if not window:
            raise Failure("no DOSBox window on the Xvfb display")
        self._key(env, window[0], "ctrl+F5")
        captures = os.path.join(top, "captures")
        for _ in range(50):
            pngs = [f for f in os.listdir(captures) if f.endswith(".png")] if os.path.isdir(captures) else []
            if pngs:
                time.sleep(0.2)  # written whole
                path = os.path.join(keep or top, "dosbox.png")
                shutil.copy(os.path.join(captures, pngs[0]), path)
                return path
            time.sleep(0.1)
        raise Failure("DOSBox wrote no screenshot")

    def _capture_midi(self, env, dosbox, top, timeout):
        """Starts the raw MIDI capture while the batch waits at its PAUSE, lets
        it go on with a key, and waits for DOSBox to end, which closes the
        capture's file. Its bytes, or b"" when it wrote none. A key sent before
        the window takes input is lost, which fixed waits cannot rule out on a
        loaded machine: the first PAUSE is pressed until the batch goes on,
        and only then is the capture's key, which toggles, sent once."""
        deadline = time.monotonic() + 10
        window = []
        while not window and dosbox.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
            window = self._window(env)
        if dosbox.poll() is not None:
            return None
        if not window:
            raise Failure("no DOSBox window on the Xvfb display")
        drive = os.path.join(top, "d")

        def press_until(key, made):
            for attempt in range(20):
                self._key(env, window[0], key)
                if self._within(1.0, lambda: os.path.exists(os.path.join(drive, made))) or dosbox.poll() is not None:
                    return
            raise Failure(f"DOSBox did not take the key {key}")

        press_until("space", "KEYS.TXT")  # the window takes keys from now on
        self._key(env, window[0], "ctrl+alt+F8")  # once: a second would end the capture
        time.sleep(0.3)
        press_until("space", "OUT.TXT")
        try:
            dosbox.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        captures = os.path.join(top, "captures")
        mids = sorted(f for f in os.listdir(captures) if f.endswith(".mid")) if os.path.isdir(captures) else []
        return open(os.path.join(captures, mids[0]), "rb").read() if mids else b""

    @staticmethod
    def _within(seconds, condition):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.05)
        return condition()


# ---- The cases -----------------------------------------------------------------
class Failure(Exception):
    pass


def expect(condition, what, result):
    if not condition:
        raise Failure(f"{what}\n  got: {result}")


def case_banner(args):
    """No argument, or /? as DOS programs take it: the banner on the console, status 0."""
    for arguments in ("", "/?"):
        r = Dosbox(args).run(arguments)
        expect(r.status == 0, f"status 0 for '{arguments}'", r)
        expect(r.out == BANNER, f"the banner for '{arguments}', every line ended by CR LF", r)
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
    """A missing file: its message box waits for a key, then status 1 (a song
    failed). Without a key the program keeps waiting."""
    r = Dosbox(args, serial="line").run("MISSING", stdin=b"x")
    expect(r.status == 1, "status 1 after the key", r)
    expect(r.err == b"" and r.out == b"", "no output on the console", r)
    expect(r.space_runs() == 0, "nothing on the MIDI line", r)
    waiting = Dosbox(args).run("MISSING", timeout=6)
    expect(waiting.status is None, "still waiting for a key when no key comes", waiting)


def case_song_plays_to_its_end(args):
    """A short song plays to its end with status 0: every byte of it and the
    closing All Notes Off and All Sound Off leave on the line, in the song's
    time. Keys other than Esc and the playing keys change nothing."""
    box = Dosbox(args, serial="line")
    box.files["SHORT.MID"], sent = song_of_seconds(3)
    r = box.run("SHORT", stdin=b"abx")  # Space would pause
    expect(r.status == 0, "status 0", r)
    expect(r.err == b"" and r.out == b"", "no output on the console", r)
    expect(r.space_runs() == runs_of(sent + CLOSING), f"{runs_of(sent + CLOSING)} space runs: every byte sent", r)
    expect(r.levels and not r.levels[-1], "the line left at mark", r)
    expect(not r.line_data, "nothing from the controller's own transmitter", r)
    expect(r.seconds >= 3, "the song's three seconds", r)


def case_a_pattern_and_a_list_play_in_turn(args):
    """TAVRIK *.MID LIST.M3U under DOSBox's own DOS: each song the pattern
    matches and each the list names plays to its end with its closing bytes,
    status 0; a damaged one in the list shows its box and the run goes on,
    status 1."""
    box = Dosbox(args, serial="line")
    events_a, sent_a = notes(2, 96, 60)
    events_b, sent_b = notes(3, 96, 64)
    box.files["A.MID"] = smf([track(events_a)])
    box.files["B.MID"] = smf([track(events_b)])
    box.files["LIST.M3U"] = b"# both again\r\nB.MID\r\nA\r\n"
    r = box.run("*.MID LIST.M3U")
    played = sent_a + CLOSING + sent_b + CLOSING + sent_b + CLOSING + sent_a + CLOSING
    expect(r.status == 0, "status 0", r)
    expect(r.space_runs() == runs_of(played), f"{runs_of(played)} space runs: the four songs' bytes", r)
    box.files["LIST.M3U"] = b"BAD.MID\r\nA.MID\r\n"
    box.files["BAD.MID"] = b"not a song" * 10
    r = box.run("LIST.M3U", timeout=60)
    expect(r.status == 1, "status 1: a song failed", r)
    expect(r.space_runs() == runs_of(sent_a + CLOSING), "the song after the damaged one", r)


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
    message box and a key, nothing on the line, status 1."""
    box = Dosbox(args, serial="line")
    box.files["HUGE.MID"], _ = song_with_padding(700 * 1024)
    r = box.run("HUGE", stdin=b"x")
    expect(r.status == 1, "status 1 after the key", r)
    expect(r.space_runs() == 0, "nothing on the MIDI line", r)


def case_too_slow_to_calibrate(args):
    """A machine too slow for the MIDI rate: start-up refuses to play."""
    box = Dosbox(args, serial="line", cycles=200)
    box.files["SHORT.MID"], _ = song_of_seconds(1)
    r = box.run("SHORT", timeout=60)
    expect(r.status == 1, "status 1", r)
    expect(r.err == b"MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\r\n", "the refusal", r)
    expect(r.space_runs() == 0, "nothing on the MIDI line", r)


def case_fast_machines_play(args):
    """Fast machines calibrate and play a short song to its end: cycles=max
    (what most DOSBox users set, its speed still changing at start-up) and
    100000 cycles, every byte on the line, status 0."""
    for cycles in ("max", 100000):
        box = Dosbox(args, serial="line", cycles=cycles)
        box.files["SHORT.MID"], sent = song_of_seconds(2)
        r = box.run("SHORT")
        expect(r.status == 0 and r.err == b"", f"status 0 and no refusal at cycles {cycles}", r)
        expect(r.space_runs() == runs_of(sent + CLOSING),
               f"{runs_of(sent + CLOSING)} space runs at cycles {cycles}: every byte sent", r)
        expect(r.seconds >= 2, f"the song's two seconds at cycles {cycles}", r)


def case_binding(args):
    """The PC binding and the runtime, checked by PCTEST.COM from inside."""
    box = Dosbox(args)
    box.files["DATA.BIN"] = bytes(i * 7 % 251 for i in range(100000))
    r = box.run("", stdin=b"a\x00;b", program="PCTEST.COM")
    lines = (r.out or b"").decode("ascii", "replace").splitlines()
    failed = [line for line in lines if not line.startswith("ok ")]
    expect(r.status == 0 and failed == ["all passed"], "every check passed:\n    " + "\n    ".join(failed), r)
    expect(len(lines) > 40, "all checks ran", r)


def case_failed_assertion_gives_the_machine_back(args):
    """A failed assertion while the timer and the display are taken: the
    message on standard error, status 3, the timer given back."""
    r = Dosbox(args).run("ASSERT", program="PCTEST.COM")
    expect(r.status == 3, "status 3 (250 or 251: RUNTEST found the timer not given back)", r)
    expect(r.err == b"Assertion failed: song->filename, file loader.cpp, line 42\r\n", "the message", r)


def case_stacks_have_room(args):
    """Both stacks keep a quarter of their room free through a playback with
    many timer interrupts owed (the deepest case of ticks_owed_...), and
    through seeks on and back, a pause and a return to the start, whose
    chase walks the song in the foreground."""
    sysex = bytes([0x41] * 399 + [0xF7])
    events, _ = notes(20, 2)
    tempo = (0, b"\xFF\x51\x03" + (100000).to_bytes(3, "big"))
    long_song, _ = song_of_seconds(24)
    right, left, home = b"\x00\x4d", b"\x00\x4b", b"\x00\x47"
    runs = [
        ("FAST", smf([track([tempo, (1, b"\xF0" + vlq(len(sysex)) + sysex)] + events)]), None),
        ("SEEKS", long_song, right + right + left + b"  " + home + right + right),
    ]
    for name, song, keys in runs:
        box = Dosbox(args, serial="line")
        box.files[name + ".MID"] = song
        r = box.run(name, stdin=keys, program="STACKS.COM")
        print(name, (r.out or b"").decode("ascii", "replace").strip())
        words = (r.out or b"").decode("ascii", "replace").split()
        expect(r.status == 0 and len(words) > 8, f"{name}: a playback and its report", r)
        main_used, main_size, isr_used, isr_size = int(words[1]), int(words[3]), int(words[6]), int(words[8])
        expect(main_used * 4 <= main_size * 3 and isr_used * 4 <= isr_size * 3, f"{name}: a quarter of each stack free", r)


def case_screenshot_shows_the_frame(args):
    """A DOSBox screenshot taken under Xvfb shows the frame pixel for pixel:
    PCTEST DRAW's known picture, lines doubled, and its text cells."""
    if not screenshot_tools():
        return tool_missing("Xvfb or xdotool")
    with tempfile.TemporaryDirectory() as keep:
        r = Dosbox(args).run("DRAW", program="PCTEST.COM", screenshot_at=0.5, screenshot_after="DRAWN.TXT", keep=keep)
        rows = frame_rows(*read_png(r.screenshot))
    differ = []
    for y in range(200):
        for x in range(640):
            in_text = 96 <= y < 104 and 240 <= x < 288
            want = (((x // 8 * 7 + y * 13) ^ (0x55 if y & 1 else 0)) >> (7 - x % 8)) & 1
            if not in_text and rows[y][x] != bool(want):
                differ.append((x, y))
    expect(not differ, f"every pixel outside the text as drawn ({len(differ)} differ, first {differ[:5]})", r)
    text_white = sum(rows[y][x] for y in range(96, 104) for x in range(240, 288))
    expect(20 < text_white < 200, f"glyphs in the text cells ({text_white} white pixels)", r)


# Fields not compared, as (x0, y0, x1, y1) pixel boxes: the clock fields, and
# the two fields of double-byte text, which DOSBox (no DOS/V fonts) draws with
# the 8 x 8 fallback while the host draws them with its own 8 x 16 and 16 x 16
# fonts.
UNCOMPARED = {
    "date and time": (504, 0, 640, 8),
    "elapsed time": (80, 152, 144, 160),
    "title": (160, 8, 640, 24),
    "file name": (0, 32, 160, 48),
}


def host_screenshot(tavrik, folder, argument, seconds):
    """The host build's screenshot of the trace mode at `seconds`."""
    path = os.path.join(folder, "host.png")
    done = subprocess.run([os.path.abspath(tavrik), "--trace", argument, "--screenshot", path, "--at", str(seconds)],
                          cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0 or not os.path.exists(path):
        raise Failure(f"the host build wrote no screenshot (status {done.returncode}): "
                      + done.stderr.decode(errors="replace"))
    return path


def compare_screens(dos, host, dos_font):
    """Compares two 640 x 200 frames cell by cell (8 x 8), outside UNCOMPARED.
    A cell that is a glyph of the DOS font is text: the two platforms draw it
    with their own 8 x 8 fonts, so the host must show one and the same
    pattern wherever DOS shows that character, and different characters as
    different patterns. Every other cell must agree pixel for pixel. Returns
    (pixels compared, pixels that differ, text cells, characters, problems)."""
    glyph_char = {}
    for c in range(255, -1, -1):  # the lowest code where glyphs repeat
        glyph_char[dos_font[8 * c:8 * c + 8]] = c

    def cell(frame, col, row):
        return bytes(sum(frame[8 * row + j][8 * col + i] << (7 - i) for i in range(8)) for j in range(8))

    compared = differ = text_cells = 0
    host_pattern, problems = {}, []
    for row in range(25):
        for col in range(80):
            x, y = 8 * col, 8 * row
            if any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in UNCOMPARED.values()):
                continue
            d, h = cell(dos, col, row), cell(host, col, row)
            c = glyph_char.get(d)
            if c is not None and d != h:
                text_cells += 1
                if host_pattern.setdefault(c, h) != h:
                    problems.append(f"character {c:02X} at column {col}, row {row} differs from its other places")
                continue
            compared += 64
            n = sum(bin(a ^ b).count("1") for a, b in zip(d, h))
            if n:
                differ += n
                problems.append(f"cell at column {col}, row {row}: {n} pixels")
    by_pattern = {}
    for c, pattern in host_pattern.items():
        by_pattern.setdefault(pattern, []).append(c)
    for chars in by_pattern.values():
        if len(chars) > 1:
            problems.append("characters " + ", ".join(f"{c:02X}" for c in chars) + " look the same on the host")
    return compared, differ, text_cells, len(host_pattern), problems


def case_status_screen_matches_host(args):
    """Late in a song, the status screen in DOSBox agrees with the host build's
    screenshot of the same moment outside the clock fields (and the
    double-byte text fields): pixel for pixel, text cells character for
    character, each platform drawing them in its own 8 x 8 font."""
    if not screenshot_tools():
        return tool_missing("Xvfb or xdotool")
    if not args.host_tavrik or not os.path.exists(args.host_tavrik):
        return cannot_run(f"no host build to compare with at {args.host_tavrik} (cmake --preset host && "
                          "cmake --build --preset host, then cmake --preset dos again)")
    # Notes for two seconds, then silence to the end at 12 s (a marker, which
    # is not sent): from about 4 s on nothing on the screen moves but clocks.
    events, _ = notes(4, 96)
    events = [(0, b"\xFF\x03\x04Tail"), (0, bytes([0xC0, 19]))] + events
    events.append((96 * 2 * 12 - 96 * 4 + 48, b"\xFF\x06\x03end"))
    song = smf([track(events)])
    with tempfile.TemporaryDirectory() as keep:
        with open(os.path.join(keep, "TAIL.mid"), "wb") as f:
            f.write(song)
        host = host_screenshot(args.host_tavrik, keep, "TAIL", 8)
        font = Dosbox(args).run("FONT", program="PCTEST.COM", fetch=["FONT.BIN"])
        expect(font.files["FONT.BIN"] and len(font.files["FONT.BIN"]) == 2048, "the BIOS font from PCTEST FONT", font)
        box = Dosbox(args)
        box.files["TAIL.MID"] = song
        # DOSBox needs about a second to start and calibrate: the song is then
        # some 7 seconds in.
        r = box.run("TAIL", screenshot_at=8, keep=keep)
        dos, pc = frame_rows(*read_png(r.screenshot)), frame_rows(*read_png(host))
    compared, differ, text_cells, characters, problems = compare_screens(dos, pc, font.files["FONT.BIN"])
    print(f"{compared} pixels compared pixel for pixel, {differ} differ; {text_cells} text cells drawn in the two "
          f"fonts, {characters} characters, compared character for character")
    expect(not problems, "the same status screen:\n    " + "\n    ".join(problems[:20]), r)


def case_mpu401_plays_a_song(args):
    """TAVRIK /MPU plays a song to its end through DOSBox's MPU-401, in UART
    mode and in its default intelligent mode (which /MPU switches to UART
    mode): status 0, the song's time, nothing on the serial line."""
    for mode in ("uart", "intelligent"):
        box = Dosbox(args, serial="line", mpu401=mode)
        box.files["SHORT.MID"], _ = song_of_seconds(3)
        r = box.run("/MPU SHORT")
        expect(r.status == 0, f"status 0 with mpu401={mode}", r)
        expect(r.err == b"" and r.out == b"", f"no output on the console with mpu401={mode}", r)
        expect(r.seconds >= 3, f"the song's three seconds with mpu401={mode}", r)
        expect(r.space_runs() == 0 and not r.line_data, f"nothing on the serial line with mpu401={mode}", r)


def case_no_mpu401(args):
    """No MPU-401 at the port asked for (none at all, or DOSBox's at 330h
    when /MPU=300 asks): the message on standard error, status 1."""
    for mode, arguments in (("none", "/MPU SONG"), ("uart", "/MPU=300 SONG")):
        box = Dosbox(args, mpu401=mode)
        box.files["SONG.MID"], _ = song_of_seconds(1)
        r = box.run(arguments)
        expect(r.status == 1, f"status 1 for {arguments} with mpu401={mode}", r)
        expect(r.err == b"MPU-401 not found.\r\n", f"the message for {arguments} with mpu401={mode}", r)
        expect(r.out == b"", "nothing on standard output", r)


def host_trace(tavrik, folder, name):
    """The host build's trace of the song `name` in `folder`: (microseconds,
    byte) pairs."""
    done = subprocess.run([os.path.abspath(tavrik), "--trace", name], cwd=folder, capture_output=True, timeout=60)
    if done.returncode != 0:
        raise Failure(f"the host build's trace failed (status {done.returncode}): "
                      + done.stderr.decode(errors="replace"))
    return [(int(us), int(byte, 16)) for _, us, byte in (line.split() for line in done.stdout.decode().splitlines())]


def case_mpu401_capture_matches_trace(args):
    """What DOSBox's MPU-401 received, from its raw MIDI capture, is the host
    build's trace message for message, each at its time within 2 ms of the
    first message (the closing All Notes Off and All Sound Off within 100 ms
    of the song's last message, which the trace puts at the song's end)."""
    if not screenshot_tools():
        return tool_missing("Xvfb or xdotool")
    if not args.host_tavrik or not os.path.exists(args.host_tavrik):
        return cannot_run(f"no host build to compare with at {args.host_tavrik} (cmake --preset host && "
                          "cmake --build --preset host, then cmake --preset dos again)")
    song = mixed_song()
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "MIXED.MID"), "wb") as f:
            f.write(song)
        trace = host_trace(args.host_tavrik, folder, "MIXED.MID")
    box = Dosbox(args, mpu401="uart")
    box.files["MIXED.MID"] = song
    r = box.run("/MPU MIXED", capture_midi=True)
    expect(r.status == 0, "status 0", r)
    expect(r.midi_capture, "a raw MIDI capture in DOSBox's captures folder", r)
    captured = capture_messages(r.midi_capture)
    traced = [(trace[i][0] / 1000, m) for i, m in messages([b for _, b in trace])]
    print(f"{len(captured)} messages captured, {len(traced)} traced")
    got, want = [m for _, m in captured], [m for _, m in traced]
    expect(got == want, f"the traced messages:\n    want {[m.hex() for m in want]}\n    got  {[m.hex() for m in got]}", r)
    song_messages = len(want) - len(CLOSING) // 3
    late, offsets = [], []
    for k, ((at, m), (due, _)) in enumerate(zip(captured, traced)):
        off = (at - captured[0][0]) - (due - traced[0][0])
        offsets.append(off)
        bound = 2 if k < song_messages else 100
        if not -bound <= off <= bound:
            late.append(f"{m.hex()} {off:+.1f} ms")
    print(f"captured against traced: the song's messages {min(offsets[:song_messages]):+.2f} to "
          f"{max(offsets[:song_messages]):+.2f} ms, the closing ones {min(offsets[song_messages:]):+.2f} to "
          f"{max(offsets[song_messages:]):+.2f} ms")
    expect(not late, "every message at its time: " + ", ".join(late[:10]), r)


CASES = {name[len("case_"):]: f for name, f in sorted(globals().items()) if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dosbox", default="dosbox")
    parser.add_argument("--com-dir", help="folder holding TAVRIK.COM and the test programs (RUNTEST.COM and others)")
    parser.add_argument("--host-tavrik", help="the host build's tavrik, for the screenshot comparison")
    parser.add_argument("--require-all", action="store_true",
                        help="a case whose tools or host build are missing fails instead of being skipped")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    global REQUIRE_ALL
    REQUIRE_ALL = args.require_all
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.case not in CASES:
        parser.error(f"no case {args.case!r}; --list names them")
    if shutil.which(args.dosbox) is None:
        return tool_missing(args.dosbox)
    try:
        return CASES[args.case](args) or 0
    except Failure as failure:
        print(f"{args.case}: {CASES[args.case].__doc__.split(chr(10))[0]}\n{failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
