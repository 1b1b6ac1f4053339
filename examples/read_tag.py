#!/usr/bin/python3
"""Reads the EPC and the TID of the tag in a reader's field, through the Python module readerlink.

Usage: read_tag.py PORT           (e.g. /dev/ttyUSB0, or a simulator's pty)
       read_tag.py --tcp IP:PORT  (a network reader, e.g. 192.168.1.190:6000)
"""
import sys

import readerlink as rl


def main(argv):
    if len(argv) == 2:
        handle, close = rl.CommOpen(argv[1]), rl.CommClose
    elif len(argv) == 3 and argv[1] == "--tcp" and ":" in argv[2]:
        host, port = argv[2].rsplit(":", 1)
        handle, close = rl.NetConnect(host, int(port)), rl.NetDisconnect
    else:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        epc = rl.Gen2Read(handle, 1, 2, 6)  # EPC bank, words 2 to 7
        tid = rl.Gen2Read(handle, 2, 0, 4)  # TID bank, the first 4 words
    finally:
        close(handle)
    print("EPC:", epc.hex().upper())
    print("TID:", tid.hex().upper())
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (rl.ReaderLinkError, ValueError, OSError) as e:
        print("read_tag.py:", e, file=sys.stderr)
        sys.exit(1)
