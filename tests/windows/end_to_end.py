#!/usr/bin/env python3
"""zek640-log.exe end to end under Wine, driven from the Linux side.

COM1 of the Wine prefix is mapped (HKLM\\Software\\Wine\\Ports) to a link that each run points at a
pseudo-terminal of its own; the test plays the sensor on it. Exit 77: the case cannot run here.
"""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIPPED = 77
START_SECONDS = 30  # Wine's first start in a fresh prefix is slow
CLASSIC_HEADER = b"         Date & Time;     Local Time(sec);    T,\xb0C;\r\n\r\n"
CSV_HEADER = b"time,sample,celsius,error,text,event\n"
# Readings, a sensor error and a frame that is no frame: five readings in all.
FRAMES = [b" 23.5\r\n", b"-12.3\r\n", b"Err 3\r\n", b"  100\r\n", b"#x\r\n", b"  2.5\r\n", b"  0.0\r\n"]
READINGS = 5

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


class Sensor:
    """A pseudo-terminal that plays the sensor, held open on both sides while the test runs."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)

    def map_to(self, link):
        staged = link + ".new"
        if os.path.lexists(staged):
            os.unlink(staged)
        os.symlink(self.path, staged)
        os.replace(staged, link)

    def send(self, frame):
        os.write(self.master, frame)

    def close(self):
        os.close(self.slave)
        os.close(self.master)


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def log_run(command, folder, sensor, log_name, header):
    """Starts the logger, and once its log has its header plays FRAMES, one every 150 ms; returns
    the exit code and the log's bytes."""
    log = os.path.join(folder, log_name)
    logger = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        started = wait_for(lambda: file_bytes(log).startswith(header) or logger.poll() is not None, START_SECONDS)
        check(started and logger.poll() is None, f"{' '.join(command)}: the log begun")
        for frame in FRAMES:
            sensor.send(frame)
            time.sleep(0.15)
        out, err = logger.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        logger.kill()
        out, err = logger.communicate()
    sys.stderr.write(err.decode(errors="replace"))
    return logger.returncode, file_bytes(log)


def dates_masked(log, separator):
    """The log with each record's date or time field (its first) replaced: the rest is compared
    byte for byte. The classic log's date is the locale's, which Windows words its own way."""
    header_end = log.find(b"\r\n\r\n") + 4 if separator == b";" else log.find(b"\n") + 1
    masked = log[:header_end]
    for line in log[header_end:].splitlines(keepends=True):
        field_end = line.find(separator)
        masked += line if field_end < 0 else b"<date>" + line[field_end:]
    return masked


def readings_in(log, header, separator):
    """The classic log holds readings alone; a CSV row of a reading has its sample number."""
    rows = log[len(header):].splitlines()
    return len(rows) if separator == b";" else sum(1 for row in rows if row.split(b",")[1:2] != [b""])


def records_as_linux_writes_them(options):
    if not options.linux_logger:
        print("no Linux zek640-log to compare with (scripts/windows builds one)", file=sys.stderr)
        return SKIPPED
    for log_name, header, separator in (("log.txt", CLASSIC_HEADER, b";"), ("log.csv", CSV_HEADER, b",")):
        logs = {}
        for side in ("windows", "linux"):
            sensor = Sensor()
            with tempfile.TemporaryDirectory() as folder:
                if side == "windows":
                    sensor.map_to(options.com1)
                    command = [options.wine_run, options.logger, "--port", "1"]
                else:
                    command = [options.linux_logger, "--device", sensor.path]
                command += ["--log", log_name, "--count", str(READINGS)]
                code, logs[side] = log_run(command, folder, sensor, log_name, header)
            sensor.close()
            check(code == 0, f"{side}: --count {READINGS} ends with 0, not {code}")
        print(logs["windows"].decode("latin-1"))
        check(readings_in(logs["windows"], header, separator) == READINGS, f"{log_name}: every reading logged")
        check(dates_masked(logs["windows"], separator) == dates_masked(logs["linux"], separator),
              f"{log_name}: the Windows log is the Linux one, dates aside:\n{logs['windows']!r}\n{logs['linux']!r}")
    return 0


def ctrl_c_stops_with_the_log_whole(options):
    """Wine hands a SIGINT of the program's to its console handler as Ctrl+C."""
    sensor = Sensor()
    sensor.map_to(options.com1)
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "log.csv")
        logger = subprocess.Popen([options.wine_run, options.logger, "--port", "1", "--log", "log.csv"], cwd=folder,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            check(wait_for(lambda: file_bytes(log).startswith(CSV_HEADER), START_SECONDS), "the log begun")
            for frame in FRAMES[:2]:
                sensor.send(frame)
            check(wait_for(lambda: file_bytes(log).count(b"\n") == 4, 10), "two readings logged")
            logger.send_signal(signal.SIGINT)
            out, err = logger.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            logger.kill()
            out, err = logger.communicate()
        sys.stderr.write(err.decode(errors="replace"))
        check(logger.returncode == 0, f"Ctrl+C ends with 0, not {logger.returncode}")
        rows = file_bytes(log).decode().splitlines(keepends=True)
        print("".join(rows))
        check(len(rows) == 5 and rows[-1].endswith(',"stop"\n'), "the log ends with its stop row, whole")
    sensor.close()
    return 0


class Logger:
    """zek640-log.exe on COM1 with its standard error read as it comes, stopped with Ctrl+C."""

    def __init__(self, options, folder, arguments):
        self.process = subprocess.Popen([options.wine_run, options.logger, "--port", "1"] + arguments, cwd=folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.decode(errors="replace").rstrip("\r\n"))

    def said(self, words):
        return any(words in line for line in self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.reader.join(timeout=5)
        print("\n".join(self.lines), file=sys.stderr)
        return code


def csv_readings(log):
    """Sample number and value of each reading row of a CSV log."""
    rows = [row.split(b",") for row in log.splitlines()[1:]]
    return [(int(row[1]), row[2].decode()) for row in rows if row[1:2] != [b""]]


def unplugged_and_back(options):
    """The sensor's adapter pulled out (its pseudo-terminal hangs up and COM1 leads nowhere) and
    plugged in again: without --reconnect the run ends with 3, its log whole; with it, the port
    is opened again and logging goes on from the next number."""
    for reconnect in (False, True):
        sensor = Sensor()
        sensor.map_to(options.com1)
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "log.csv")
            logger = Logger(options, folder, ["--log", "log.csv"] + (["--reconnect", "0.5"] if reconnect else []))
            check(wait_for(lambda: file_bytes(log).startswith(CSV_HEADER), START_SECONDS), "the log begun")
            for frame in (b" 10.1\r\n", b" 10.2\r\n"):
                sensor.send(frame)
            check(wait_for(lambda: len(csv_readings(file_bytes(log))) == 2, 10), "two readings before the unplug")
            sensor.close()
            os.unlink(options.com1)
            # As a port that stopped working, not as a sensor gone quiet (which its silent polls would tell).
            check(wait_for(lambda: logger.said("Connection Error: No connection! The serial port stopped working"), 15),
                  "the lost port said as such")
            if reconnect:
                sensor = Sensor()
                sensor.map_to(options.com1)
                check(wait_for(lambda: logger.said("open again"), 15), "the port opened again")
                for frame in (b" 20.1\r\n", b" 20.2\r\n"):
                    sensor.send(frame)
                check(wait_for(lambda: len(csv_readings(file_bytes(log))) == 4, 10), "two readings after it")
                sensor.close()
            code = logger.stop()
            expected = [(0, "10.1"), (1, "10.2")] + ([(2, "20.1"), (3, "20.2")] if reconnect else [])
            print(file_bytes(log).decode())
            check(code == (0 if reconnect else 3), f"--reconnect {reconnect}: ends with {code}")
            check(csv_readings(file_bytes(log)) == expected, f"--reconnect {reconnect}: every reading logged once")
            check(file_bytes(log).endswith(b"\n"), f"--reconnect {reconnect}: the log whole")
    return 0


def second_copy_on_a_port_in_use(options):
    """A second copy on COM1 while one logs there is refused (Wine would let it open the port and take
    readings from the first), and the first logs every reading."""
    sensor = Sensor()
    sensor.map_to(options.com1)
    with tempfile.TemporaryDirectory() as folder:
        first_log = os.path.join(folder, "first.csv")
        first = Logger(options, folder, ["--log", "first.csv"])
        check(wait_for(lambda: file_bytes(first_log).startswith(CSV_HEADER), START_SECONDS), "the first log begun")
        # The sensor goes on while the second copy starts: the first must not miss a frame of it.
        second = Logger(options, folder, ["--log", "second.csv"])
        for frame in FRAMES:
            sensor.send(frame)
            time.sleep(0.15)
        check(wait_for(lambda: second.process.poll() is not None, 10), "the second copy ended")
        check(wait_for(lambda: len(csv_readings(file_bytes(first_log))) == READINGS, 10), "the first took every reading")
        second_code, first_code = second.stop(), first.stop()
        check(second_code == 4, f"the second copy ends with 4, not {second_code}")
        check(second.said("ComPort Error: COM1 (COM1) is in use by another program."), "the second copy says why")
        check(first_code == 0, f"the first copy ends with 0, not {first_code}")
        values = [value for _, value in csv_readings(file_bytes(first_log))]
        check(values == ["23.5", "-12.3", "100.0", "2.5", "0.0"], f"the first logged every reading: {values}")
        check(not os.path.exists(os.path.join(folder, "second.csv")), "the second copy began no log")
    sensor.close()
    return 0


def run_on_com1(options, folder, arguments, log=None, frames=()):
    """Runs the logger on COM1 with a sensor that sends the frames once the log has its header (or
    the logger has ended); returns the exit code and the lines it wrote on standard error."""
    sensor = Sensor()
    sensor.map_to(options.com1)
    logger = Logger(options, folder, arguments)
    if frames:
        begun = wait_for(lambda: file_bytes(log).startswith(CSV_HEADER) or logger.process.poll() is not None,
                         START_SECONDS)
        check(begun and logger.process.poll() is None, f"{arguments}: the log begun")
        for frame in frames:
            sensor.send(frame)
            time.sleep(0.15)
    try:
        logger.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
    code = logger.stop()
    sensor.close()
    return code, logger.lines


def on_a_console(options, folder, arguments, log=None, frames=()):
    """Runs the logger on COM1 in a console, as from a console window: Wine makes one of the terminal its
    standard streams are on, and shows there what the program wrote to the console. The sensor sends the
    frames once the log has its header. Returns the exit code and what the console showed."""
    sensor = Sensor()
    sensor.map_to(options.com1)
    master, terminal = os.openpty()
    process = subprocess.Popen([options.wine_run, options.logger, "--port", "1"] + arguments, cwd=folder,
                               stdin=terminal, stdout=terminal, stderr=terminal)
    os.close(terminal)
    if frames:
        check(wait_for(lambda: file_bytes(log).startswith(CSV_HEADER), START_SECONDS), "on a console: the log begun")
        for frame in frames:
            sensor.send(frame)
    shown = b""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if not select.select([master], [], [], 0.5)[0]:
            if process.poll() is not None:  # and its console has shown all it had
                break
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal hung up: the program and its console have ended
            break
        shown += chunk
    os.close(master)
    sensor.close()
    return process.wait(timeout=30), shown.decode(errors="replace")


def names_beyond_ascii(options):
    """A log and a folder named in letters beyond ASCII: the file is made under exactly that name, and
    messages name it as it was typed."""
    log_name, folder_name = "Üé温度.csv", "Jürgen温度"
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, folder_name))
        for typed, made in ((log_name, log_name), (folder_name + "\\" + log_name, folder_name + "/" + log_name)):
            log = os.path.join(folder, made)
            code, lines = run_on_com1(options, folder, ["--log", typed, "--count", "2"], log, FRAMES[:2])
            check(code == 0, f"--log {typed}: ends with 0, not {code}: {lines}")
            check(csv_readings(file_bytes(log)) == [(0, "23.5"), (1, "-12.3")], f"{made}: the log with its readings")
        check(sorted(os.listdir(folder)) == sorted([log_name, folder_name]), f"other files: {os.listdir(folder)}")
        check(os.listdir(os.path.join(folder, folder_name)) == [log_name], f"other files in {folder_name}")
        # Refused before a reading is taken, each with a message that names the log as typed.
        missing_folder = "Nichtdä\\" + log_name
        for typed, said in ((log_name, log_name + " already holds a log; give --append"),
                            (missing_folder, missing_folder + ": the folder Nichtdä does not exist.")):
            code, lines = run_on_com1(options, folder, ["--log", typed])
            check(code == 5, f"--log {typed}: ends with 5, not {code}")
            check(any(said in line for line in lines), f"--log {typed}: says {said!r}: {lines}")
        # A console shows text, not bytes: the name as typed and the reading's unit, not their UTF-8 read in
        # the console's code page.
        code, shown = on_a_console(options, folder, ["--log", log_name])
        check(code == 5 and log_name + " already holds a log" in shown, f"on a console: the name as typed: {shown!r}")
        code, shown = on_a_console(options, folder, ["--log", "Konsole.csv", "--count", "1"],
                                   os.path.join(folder, "Konsole.csv"), FRAMES[:1])
        check(code == 0 and "  23.5 °C" in shown, f"on a console: the reading with its unit: {shown!r}")
    return 0


def run_plainly(options, arguments, folder):
    result = subprocess.run([options.wine_run, options.logger] + arguments, cwd=folder, capture_output=True,
                            timeout=60)
    lines = [line.rstrip("\r") for line in result.stderr.decode(errors="replace").splitlines()]
    return result.returncode, lines, result.stdout


def no_such_port(options):
    for arguments, port in ((["--port", "99"], "COM99"), (["--device", "COM98"], "COM98")):
        with tempfile.TemporaryDirectory() as folder:
            code, lines, out = run_plainly(options, arguments + ["--log", "log.txt"], folder)
            print("\n".join(lines))
            check(code == 4, f"{port}: a port that does not exist ends with 4, not {code}")
            check(len(lines) == 1 and "ComPort Error" in lines[0] and port in lines[0]
                  and re.search("no such port", lines[0], re.I) is not None,
                  f"{port}: one line that names the port and says it does not exist: {lines}")
            check(out == b"", f"{port}: nothing on standard output")
            check(os.listdir(folder) == [], f"{port}: no log begun")
    return 0


# The command line as on Linux: each mistake ends with 2 and one line that names it.
USAGE_ERRORS = [
    (["--bogus"], "--bogus"),
    (["--device"], "--device"),
    (["--format", "xml"], "xml"),
    (["--port", "0"], "--port 0"),
    (["--port", "1025"], "--port 1025"),
    (["--port", "3x"], "--port 3x"),
    (["--count", "0"], "--count 0"),
    (["--duration", "nan"], "--duration nan"),
    (["--duration", "2592000"], "--duration 2592000"),
    (["--reconnect", "soon"], "--reconnect soon"),
    (["--log", "a.txt", "--append", "--overwrite"], "--append and --overwrite"),
    (["--append"], "--log"),
    (["--device", "COM3", "--port", "2"], "--device and --port"),
    (["--com0=COM3"], "--com0=COM3"),
    (["--log", ""], "--log has an empty value"),
    (["--log", "--append"], "--log needs a value; write --log=VALUE"),
    (["--count", "5", "--count", "6"], "--count is given twice"),
    (["--com1=COM3", "--com1=COM4"], "COM1 is mapped twice"),
    (["--append=yes"], "--append takes no value"),
    (["-x"], "unknown option -x"),
    (["--append", "--", "COM3"], "unexpected argument COM3"),
]


def usage_errors(options):
    with tempfile.TemporaryDirectory() as folder:
        for arguments, named in USAGE_ERRORS:
            code, lines, out = run_plainly(options, arguments, folder)
            check(code == 2, f"{arguments}: ends with 2, not {code}")
            check(len(lines) == 1 and lines[0].startswith("zek640-log: ") and named in lines[0],
                  f"{arguments}: one line of zek640-log's that names {named!r}: {lines}")
            check(out == b"", f"{arguments}: nothing on standard output")
        check(os.listdir(folder) == [], "no log begun")
    return 0


# Where the libraries lie, in folders of their own beside the copy of zek640-log.exe that is run: the program's,
# the current folder and a folder on PATH.
PLANTINGS = [
    # What mosquitto.dll needs is no library of the current folder's or PATH's.
    ({"program": ["mosquitto.dll"], "current": ["zek640_needed.dll"]}, "cannot be loaded"),
    ({"program": ["mosquitto.dll"], "path": ["zek640_needed.dll"]}, "cannot be loaded"),
    # Beside it, it is; and what mosquitto.dll loads by name later comes from the current folder no more.
    ({"program": ["mosquitto.dll", "zek640_needed.dll"], "current": ["zek640_later.dll"]}, "has no mosquitto_"),
    ({"program": ["mosquitto.dll", "zek640_needed.dll"], "path": ["zek640_later.dll"]}, "has no mosquitto_"),
    # A mosquitto.dll of the current folder's is none of the program's.
    ({"current": ["mosquitto.dll", "zek640_needed.dll"]}, "is not installed beside"),
]


def planted_libraries_are_not_loaded(options):
    for planting, said in PLANTINGS:
        with tempfile.TemporaryDirectory() as root:
            folders = {place: os.path.join(root, place) for place in ("program", "current", "path")}
            for place, folder in folders.items():
                os.mkdir(folder)
                for library in planting.get(place, []):
                    shutil.copy(os.path.join(options.planted, library), folder)
            logger = shutil.copy(options.logger, folders["program"])
            environment = dict(os.environ, WINEPATH=folders["path"])
            result = subprocess.run([options.wine_run, logger, "--mqtt", "mqtt://localhost/lab"],
                                    cwd=folders["current"], env=environment, capture_output=True, timeout=60)
            shown = result.stderr.decode(errors="replace")
            check(result.returncode == 6 and said in shown, f"{planting}: ends with 6 and says {said!r}: {shown!r}")
            for place in ("current", "path"):
                marks = [name for name in os.listdir(folders[place]) if name.endswith(".loaded")]
                check(marks == [], f"{planting}: nothing of the {place} folder is loaded: {marks}")
            if "zek640_needed.dll" in planting.get("program", []):
                check(os.path.exists(os.path.join(folders["program"], "zek640_needed.dll.loaded")),
                      f"{planting}: what mosquitto.dll needs is loaded from beside it")
    return 0


CASES = {f.__name__: f for f in (records_as_linux_writes_them, ctrl_c_stops_with_the_log_whole, unplugged_and_back,
                                  no_such_port, usage_errors, names_beyond_ascii,
                                  second_copy_on_a_port_in_use, planted_libraries_are_not_loaded)}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--wine-run", required=True, help="runs a Windows program in the tests' Wine prefix")
    parser.add_argument("--logger", required=True, help="zek640-log.exe")
    parser.add_argument("--linux-logger", default="", help="the Linux zek640-log to compare logs with")
    parser.add_argument("--com1", required=True, help="the link that Wine's COM1 is mapped to")
    parser.add_argument("--planted", default="", help="the folder of the libraries that leave a mark when loaded")
    options = parser.parse_args()
    code = CASES[options.case](options)
    return 1 if failures else code


if __name__ == "__main__":
    sys.exit(main())
