"""The comparison zek640-bench measures the logger against: the plain loop a lab writes with pyserial
(Debian's python3-serial) to log the sensor. It opens the port at 1200 8N1, reads the sensor's lines
and appends each, with the time it came, to a file, flushed at once. SIGTERM or Ctrl-C ends it.

    /usr/bin/python3 pyserial_loop.py DEVICE LOG
"""
import signal
import sys
import time

import serial


def stop(signum, frame):
    raise KeyboardInterrupt


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pyserial_loop.py DEVICE LOG")
    device, log_path = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, stop)
    port = serial.Serial(device, 1200, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                         stopbits=serial.STOPBITS_ONE)
    with port, open(log_path, "a", encoding="utf-8") as log:
        try:
            while True:
                line = port.readline()  # the sensor ends each frame with CR LF
                text = line.decode("ascii", errors="replace").strip()
                log.write(time.strftime("%Y-%m-%d %H:%M:%S") + "\t" + text + "\n")
                log.flush()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
