#!/usr/bin/env python3
"""A reading of a song file written apart from the player, under the rules
that the player documents, giving what `tavrik --trace FILE` should print:
one line "PASS MICROSECONDS HEX" for each byte, the closing All Notes Off
and All Sound Off on each channel last.

    independent_reading.py FILE            prints the expected trace
    independent_reading.py --events FILE   prints the events as read from the
                                           file, before the time base changes:
                                           "TRACK TICK HEX..." (channel
                                           messages and exclusive data)

The rules, as the README states them:
- "MThd" at offset 0 or behind a 128-byte prefix, or the data chunk of a RIFF
  RMID file; format 0, 1 or 2; otherwise no song (nothing traced).
- Track i is the (i + 1)-th chunk after the header whatever its type, at most
  32; a chunk or an event that runs past the file ends where it does.
- Channel messages go out with their status byte, running status expanded;
  data with no status before it in its track goes out behind a 00 status;
  F0 and its data go out, F7's data without the F7, system common messages
  with their data; meta events never. A length is taken as 16 bits.
- A track has ended on the tick after its last event: the wait before its
  End of Track (or its chunk's end) is not kept.
- Time bases above 96 become 96: each delta scaled down with the remainder
  carried to the next, in every track.
- A tick lasts tempo x 256 / (time base / 2) / 430 timer counts (a time base
  below 2 gives tempo / 430 x 2), at least 398 counts; the timer runs at
  1193180 Hz; each pass happens when its tick's counts are over.
- Format 2 tracks play in turn, each at 120 beats a minute from the pass at
  which the one before it ended.
"""
import sys

TIMER_HZ = 1193180
MIN_TICK_COUNTS = 398
MAX_TRACKS = 32
CLOSING = [b for c in range(16) for b in (0xB0 + c, 0x7B, 0x00, 0xB0 + c, 0x78, 0x00)]


def be(data, at, n):
    return int.from_bytes(data[at:at + n].ljust(n, b"\0"), "big")


def song_image(data):
    """The bytes from "MThd" on, or None where the file holds no song."""
    if data[:4] == b"MThd":
        image = data
    elif data[:4] == b"RIFF" and data[8:12] == b"RMID":
        at, image = 12, None
        while at + 8 <= len(data):
            size = int.from_bytes(data[at + 4:at + 8], "little")
            if size > len(data) - at - 8:
                break
            if data[at:at + 4] == b"data":
                image = data[at + 8:at + 8 + size]
                break
            at += 8 + size + (size & 1)
        if image is None:
            image = data[128:] if data[128:132] == b"MThd" else None
        elif image[:4] != b"MThd":
            return None
    elif data[128:132] == b"MThd":
        image = data[128:]
    else:
        return None
    if image is None or len(image) < 14 or be(image, 8, 2) > 2:
        return None
    return image


def tracks_of(image):
    """The data of each track chunk, as (start, end) in the image."""
    count = be(image, 10, 2)
    if count >= 0x8000:  # taken as a negative count: no tracks
        count = 0
    count = min(count, MAX_TRACKS)
    tracks, at = [], 0
    for _ in range(count):
        # Step over the chunk at `at` (the header first) by its length.
        if len(image) - at < 8:
            at = len(image)
        else:
            at = min(len(image), at + 8 + be(image, at + 4, 4))
        if len(image) - at < 8:
            tracks.append(None)
            continue
        length = be(image, at + 4, 4)
        tracks.append((at + 8, min(at + 8 + length, len(image))))
    return tracks


class Reader:
    def __init__(self, image, span):
        self.data, (self.at, self.end) = image, span

    def done(self):
        return self.at >= self.end

    def take(self):
        if self.done():
            return 0
        b = self.data[self.at]
        self.at += 1
        return b

    def varlen(self):
        value = 0
        while True:
            b = self.take()
            value = ((value << 7) | (b & 0x7F)) & 0x7FFFFFFF
            if not (b & 0x80) or self.done():
                return value

    def bytes(self, n):
        n = min(n, self.end - self.at)
        out = self.data[self.at:self.at + n]
        self.at += n
        return list(out)

    def at_end_of_track(self):
        return self.end - self.at >= 2 and self.data[self.at] == 0xFF and self.data[self.at + 1] == 0x2F


def channel_length(status):
    return 1 if 0xC0 <= status <= 0xDF else 2


def common_length(status):
    return 2 if status == 0xF2 else 1 if status in (0xF1, 0xF3) else 0


def read_track(image, span):
    """The track as a list of (delta, sent bytes, tempo or None) events up to
    its end, and whether an End of Track ended it."""
    if span is None:
        return None
    r, events, running = Reader(image, span), [], 0
    if r.done():
        return []
    delta = r.varlen()
    while True:
        if r.done() or r.at_end_of_track():
            events.append((delta, None, None))  # the end
            return events
        b = r.take()
        tempo = None
        if b < 0x80:
            sent = [running, b] + r.bytes(channel_length(running) - 1)
        elif b < 0xF0:
            running = b
            sent = [b] + r.bytes(channel_length(b))
        elif b == 0xFF:
            r.take()  # the type
            type_at = r.at - 1
            length = r.varlen() & 0xFFFF
            if image[type_at] == 0x51 and r.end - r.at >= 3:
                tempo = be(image, r.at, 3)
            r.bytes(length)
            sent = []
        elif b == 0xF0:
            sent = [0xF0] + r.bytes(r.varlen() & 0xFFFF)
        elif b == 0xF7:
            sent = r.bytes(r.varlen() & 0xFFFF)
        else:
            sent = [b] + r.bytes(common_length(b))
        events.append((delta, sent, tempo))
        delta = r.varlen() if not r.done() else 0


def rescaled(events, old, new):
    """The deltas scaled from time base `old` to `new`, the remainder carried."""
    out, carry = [], 0
    for delta, sent, tempo in events:
        acc = carry + delta
        s = acc // old * new + acc % old * new // old
        carry = acc - (s // new * old + s % new * old // new)
        out.append((s, sent, tempo))
    return out


def tick_counts(tempo, time_base):
    counts = (tempo & 0xFFFFFF) * 256
    half = time_base // 2
    counts = counts // half // 430 if half else counts // 430 * 2
    counts = max(counts, MIN_TICK_COUNTS)
    split = (counts + 65535) // 65536
    return counts // split * split


def expected_trace(data):
    image = song_image(data)
    if image is None:
        return None
    time_base = be(image, 12, 2)
    tracks = [read_track(image, span) for span in tracks_of(image)]
    if time_base > 96:
        tracks = [rescaled(t, time_base, 96) if t else t for t in tracks]
        time_base = 96
    # Each track as absolute ticks from its own start: (tick, sent, tempo),
    # and the tick at which it has ended: the one after its last event (the
    # wait before End of Track is not kept), its first for a track without.
    timed = []
    for t in tracks:
        tick, events = 0, []
        for delta, sent, tempo in t or []:
            tick += delta
            if sent is None:
                break
            events.append((tick, sent, tempo))
        timed.append((events, events[-1][0] + 1 if events else 0))
    timed += [([], 0)] * (MAX_TRACKS - len(timed))
    # Each pass in turn; the pass of a track's tick t is its start pass + t.
    in_turn = be(image, 8, 2) == 2
    groups = [[i] for i in range(MAX_TRACKS)] if in_turn else [list(range(MAX_TRACKS))]
    lines, counts, pass_no, tempo = [], 0, 0, 500000
    start = 1  # the pass at which the current group starts
    for g, group in enumerate(groups):
        if in_turn and g > 0:
            if group[0] >= len(tracks) or tracks[group[0]] is None:
                continue
            tempo = 500000  # a later track starts at 120 beats a minute
            start = pass_no  # in the pass that ended the one before
        end_pass = max(start + timed[i][1] for i in group)
        due = {}
        for i in group:
            for tick, sent, t in timed[i][0]:
                due.setdefault(start + tick, []).append((sent, t))
        first = pass_no + 1 if g == 0 else pass_no
        for p in range(first, end_pass + 1):
            if p > pass_no:
                counts += tick_counts(tempo, time_base)
                pass_no = p
            us = counts // TIMER_HZ * 1000000 + counts % TIMER_HZ * 1000000 // TIMER_HZ
            for sent, t in due.get(p, []):
                lines += [f"{p} {us} {b:02X}" for b in sent]
                if t is not None:
                    tempo = t
        if not in_turn:
            break
    us = counts // TIMER_HZ * 1000000 + counts % TIMER_HZ * 1000000 // TIMER_HZ
    lines += [f"{pass_no} {us} {b:02X}" for b in CLOSING]
    return lines


def file_events(data):
    image = song_image(data)
    if image is None:
        return None
    out = []
    for i, span in enumerate(tracks_of(image)):
        tick = 0
        for delta, sent, _ in read_track(image, span) or []:
            tick += delta
            if sent is None:
                break
            if sent:
                out.append(f"{i} {tick} " + " ".join(f"{b:02X}" for b in sent))
    return out


def main(argv):
    events = argv[1:2] == ["--events"]
    paths = argv[2:] if events else argv[1:]
    if len(paths) != 1:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    with open(paths[0], "rb") as f:
        data = f.read()
    lines = file_events(data) if events else expected_trace(data)
    if lines is None:
        return 1
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
