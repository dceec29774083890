#!/usr/bin/env python3
"""Turns QSO records (frequency in kHz, mode, date, time, call sent, RST and
number sent, call received, RST and number received) into a log in letsel's
narrow fixed columns: the callsign at position 13, the sent report at 40, the
received number right-aligned before 55, the letter column at 56 and the band
from 57. Usage: make_example.py RECORDS [STRIDE] (every STRIDE-th record)."""
import sys

BANDS = {"1800": "1.9", "3500": "3.5", "7000": "7", "14000": "14", "21000": "21",
         "28000": "28", "50": "50"}


def line(fields):
    freq, mode, date, time, _mycall, rst_s, nr_s, call, rst_r, nr_r = fields[:10]
    text = f"{date[5:]} {time}".ljust(13) + call.ljust(27)
    text += f"{rst_s} {nr_s}".ljust(10) + nr_r.rjust(5)
    text = text.ljust(56) + " " + BANDS[freq].rjust(4) + "  " + mode
    return text


def main():
    src, stride = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1
    out = ["m CQ WPX CW 2024  8J1FC  mode CW, narrow layout"]
    records = [r for r in open(src, encoding="ascii") if r.strip() and not r.startswith("#")]
    for raw in records[::stride]:
        out.append(line(raw.split()))
    sys.stdout.buffer.write(("\r\n".join(out) + "\r\n").encode("ascii"))


if __name__ == "__main__":
    main()
