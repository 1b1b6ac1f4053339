#!/usr/bin/env python3
"""Makes the station's sounds, short 16-bit mono WAV files, from sine tones.

    python3 make_sounds.py [output folder]     (default: this folder)

Written by this project and, like the files it writes, dedicated to the public domain (CC0 1.0,
https://creativecommons.org/publicdomain/zero/1.0/). Only the standard library is needed; the
same script gives the same bytes.

Each event has its own shape, so that none is told by pitch alone:
  written      one short high blip
  void         two low buzzing notes falling
  several      three quick middle beeps
  alarm        a long high-low warble
  listend      three notes rising
"""

import math
import os
import struct
import sys
import wave

RATE = 22050


def tone(freq, ms, volume=0.6, buzz=False):
    n = int(RATE * ms / 1000)
    fade = max(1, int(RATE * 0.005))  # 5 ms in and out: no click
    out = []
    for i in range(n):
        t = i / RATE
        s = math.sin(2 * math.pi * freq * t)
        if buzz:  # odd harmonics: rough, unlike the clean tones
            s = 0.6 * s + 0.25 * math.sin(6 * math.pi * freq * t) + 0.15 * math.sin(10 * math.pi * freq * t)
        env = min(1.0, i / fade, (n - 1 - i) / fade)
        out.append(volume * env * s)
    return out


def silence(ms):
    return [0.0] * int(RATE * ms / 1000)


SOUNDS = {
    "written": tone(1760, 90),
    "void": tone(330, 180, buzz=True) + silence(40) + tone(220, 260, buzz=True),
    "several": tone(880, 70) + silence(50) + tone(880, 70) + silence(50) + tone(880, 70),
    "alarm": tone(1320, 150) + tone(660, 150) + tone(1320, 150) + tone(660, 150),
    "listend": tone(523, 120) + silence(20) + tone(659, 120) + silence(20) + tone(784, 260),
}


def write(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, samples in SOUNDS.items():
        write(os.path.join(folder, name + ".wav"), samples)


if __name__ == "__main__":
    main()
