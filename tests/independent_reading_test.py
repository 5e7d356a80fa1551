#!/usr/bin/env python3
"""Every song of the tree, read apart from the player: `tavrik --trace` must
print, byte for byte and pass for pass, what independent_reading.py gives
under the player's rules; and where midicsv reads a file without complaint,
the events that independent_reading.py finds in it must be midicsv's.

    independent_reading_test.py TAVRIK SONG_FOLDER...
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import independent_reading  # noqa: E402

# Damaged files that midicsv reads by other rules than the player's, and why.
# The trace is still checked against the reading apart for them.
READ_OTHERWISE_BY_MIDICSV = {
    "jazzsoft__test-illegal-message-all.mid": "system common bytes in a track: the player sends them with their data",
    "jazzsoft__test-illegal-message-f2-xx-xx.mid": "the same, a song position pointer",
    "nfroidure__MIDIBadHeaderLength.mid": "a header length other than 6: the player steps over the header by it",
}

CHANNEL_EVENTS = {
    "Note_off_c": 0x80, "Note_on_c": 0x90, "Poly_aftertouch_c": 0xA0, "Control_c": 0xB0,
    "Program_c": 0xC0, "Channel_aftertouch_c": 0xD0, "Pitch_bend_c": 0xE0,
}


def midicsv_events(path):
    """midicsv's reading as "TRACK TICK HEX..." lines, or None where midicsv
    does not read the file cleanly."""
    try:
        run = subprocess.run(["midicsv", path], capture_output=True, timeout=60)
    except FileNotFoundError:
        sys.exit("midicsv is missing (tools/install-deps)")
    if run.returncode != 0 or run.stderr:
        return None
    out = []
    for line in run.stdout.decode("latin-1").splitlines():
        fields = [f.strip() for f in line.split(",")]
        if len(fields) < 3:
            continue
        track, tick, kind = int(fields[0]) - 1, int(fields[1]), fields[2]
        values = [int(v) for v in fields[3:]] if kind in CHANNEL_EVENTS or kind.startswith("System_exclusive") else []
        if kind in CHANNEL_EVENTS:
            status = CHANNEL_EVENTS[kind] | values[0]
            data = [values[1] & 0x7F, values[1] >> 7] if kind == "Pitch_bend_c" else values[1:]
            sent = [status] + data
        elif kind == "System_exclusive":
            sent = [0xF0] + values[1:]
        elif kind == "System_exclusive_packet":
            sent = values[1:]
        else:
            continue
        out.append(f"{track} {tick} " + " ".join(f"{b:02X}" for b in sent))
    return out


def first_difference(got, want):
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return f"line {i + 1}: {g!r}, read apart: {w!r}"
    return f"{len(got)} lines, read apart: {len(want)}"


def main(argv):
    if len(argv) < 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    tavrik, folders = argv[1], argv[2:]
    songs = sorted(os.path.join(d, f) for folder in folders for d, _, files in os.walk(folder) for f in files
                   if f.lower().endswith((".mid", ".rmi", ".kar")))
    failures, cross_checked = [], 0
    for song in songs:
        with open(song, "rb") as f:
            data = f.read()
        want = independent_reading.expected_trace(data)
        run = subprocess.run([tavrik, "--trace", song], capture_output=True, timeout=300)
        got = run.stdout.decode("ascii").splitlines()
        if want is None:
            if run.returncode != 1 or got:
                failures.append(f"{song}: no song read apart, but the trace gave status {run.returncode} "
                                f"and {len(got)} lines")
        elif run.returncode != 0 or got != want:
            failures.append(f"{song}: status {run.returncode}; {first_difference(got, want)}")
        otherwise = READ_OTHERWISE_BY_MIDICSV.get(os.path.basename(song))
        theirs = midicsv_events(song) if want is not None and not otherwise else None
        if theirs is not None:
            cross_checked += 1
            ours = independent_reading.file_events(data)
            if ours != theirs:
                failures.append(f"{song}: midicsv reads other events; {first_difference(ours, theirs)}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(songs)} songs traced and read apart, {cross_checked} of them also read by midicsv; "
          f"{len(failures)} differ")
    return 1 if failures or not songs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
