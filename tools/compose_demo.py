#!/usr/bin/env python3
"""Writes songs/demo.mid, tavrik's own demo song: a short GS piece in four
parts (melody, chords, bass, drums) with its title in the first track. It
sets up the module the GS way (reset, master volume, a variation tone, a
drum set other than the standard one, reverb and chorus sends) and holds
its last chord for a bar, so that it rings out before playback ends."""
import struct

PPQ = 96

def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)

def track(events):
    """events: (tick, bytes) pairs, any order; written with running status off."""
    data, now = b"", 0
    for tick, msg in sorted(events, key=lambda e: e[0]):
        data += vlq(tick - now) + msg
        now = tick
    data += vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data

def meta(kind, payload):
    return bytes([0xFF, kind]) + vlq(len(payload)) + payload

def notes(channel, seq, velocity, start=0):
    """seq: (key or None, length in eighths) pairs."""
    ev, t = [], start
    for key, eighths in seq:
        length = eighths * PPQ // 2
        if key is not None:
            ev.append((t, bytes([0x90 | channel, key, velocity])))
            ev.append((t + length - 4, bytes([0x80 | channel, key, 0x40])))
        t += length
    return ev

def gs_data_set(address, value):
    """A GS data set (DT1) message for device 17, as an SMF sysex event."""
    body = bytes(address) + bytes([value])
    checksum = (128 - sum(body) % 128) % 128
    message = bytes([0x41, 0x10, 0x42, 0x12]) + body + bytes([checksum, 0xF7])
    return bytes([0xF0]) + vlq(len(message)) + message

gs_reset = gs_data_set((0x40, 0x00, 0x7F), 0x00)
master_volume = gs_data_set((0x40, 0x00, 0x04), 0x7F)
conductor = [(0, meta(0x03, b"Tavrik Demo - Serial Line Waltz")),
             (0, gs_reset),
             (PPQ // 4, master_volume),
             (0, meta(0x58, bytes([3, 2, 24, 8]))),
             (0, meta(0x51, (600000).to_bytes(3, "big"))),
             (PPQ * 3 * 12, meta(0x51, (660000).to_bytes(3, "big")))]

melody_line = [(76, 2), (79, 2), (81, 2), (79, 3), (76, 1), (74, 2),
               (72, 2), (74, 2), (76, 2), (74, 6),
               (76, 2), (79, 2), (84, 2), (83, 3), (81, 1), (79, 2),
               (81, 2), (79, 2), (76, 2), (72, 6)]
melody = [(0, bytes([0xC0, 73])), (0, bytes([0xB0, 7, 110])), (0, bytes([0xB0, 10, 80])),
          (0, bytes([0xB0, 91, 70]))]
melody += notes(0, melody_line + melody_line, 108, start=PPQ * 3 * 2)

chord_roots = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)]
# Chords on the GS variation tone of the strings (bank 8), with chorus.
chords = [(0, bytes([0xB1, 0, 8])), (0, bytes([0xB1, 32, 0])), (0, bytes([0xC1, 48])),
          (0, bytes([0xB1, 7, 84])), (0, bytes([0xB1, 10, 40])), (0, bytes([0xB1, 91, 60])),
          (0, bytes([0xB1, 93, 40]))]
bass = [(0, bytes([0xC2, 32])), (0, bytes([0xB2, 7, 120])), (0, bytes([0xB2, 10, 64]))]
drums = [(0, bytes([0xC9, 8])), (0, bytes([0xB9, 7, 100])), (0, bytes([0xB9, 91, 50]))]  # the Room set
for bar in range(18):
    t = bar * PPQ * 3
    chord = chord_roots[(bar // 2) % 4]
    for beat in (1, 2):
        for key in chord:
            chords += notes(1, [(key, 2)], 72, start=t + beat * PPQ)
    bass += notes(2, [(chord[0] - 24, 4)], 112, start=t)
    drums += notes(9, [(36, 1)], 110, start=t)
    drums += notes(9, [(42, 1)], 80, start=t + PPQ)
    drums += notes(9, [(42, 1)], 80, start=t + 2 * PPQ)
end = 18 * PPQ * 3
chords.append((end - 8, bytes([0xE1, 0x00, 0x38])))
chords.append((end, bytes([0xE1, 0x00, 0x40])))
# The last bar: the home chord held under a cymbal, and one more bar of rest
# closed by an event, since playback ends with the last event of the song.
melody += notes(0, [(72, 6)], 100, start=end)
for key in (48, 55, 64):
    chords += notes(1, [(key, 6)], 80, start=end)
bass += notes(2, [(36, 6)], 112, start=end)
drums += notes(9, [(36, 1)], 110, start=end) + notes(9, [(49, 6)], 100, start=end)
drums.append((end + 2 * PPQ * 3, bytes([0xB9, 11, 127])))

header = b"MThd" + struct.pack(">IHHH", 6, 1, 5, PPQ)
song = header + b"".join(track(t) for t in (conductor, melody, chords, bass, drums))
with open("songs/demo.mid", "wb") as f:
    f.write(song)
print(len(song), "bytes")
