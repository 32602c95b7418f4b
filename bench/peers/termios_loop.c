/* The floor zek640-log is measured against: the least a program can be that logs the sensor. It opens the
 * port raw at 1200 8N1, blocks in read() and appends each frame, with the time it came, to a file in one
 * write(), as the logger writes a record. SIGTERM or Ctrl-C ends it with status 0.
 *
 *   termios_loop DEVICE LOG
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t g_stopping = 0;

static void Stop(int signal) {
    (void)signal;
    g_stopping = 1;
}

/* No SA_RESTART: the signal ends the blocking read() with EINTR. */
static void StopOn(int signal) {
    struct sigaction stopping;
    memset(&stopping, 0, sizeof stopping);
    stopping.sa_handler = Stop;
    sigaction(signal, &stopping, NULL);
}

static int OpenRaw(const char *device) {
    const int fd = open(device, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    struct termios settings;
    if (fd < 0 || tcgetattr(fd, &settings) != 0)
        return -1;
    cfmakeraw(&settings); /* 8 data bits, no parity */
    settings.c_cflag &= ~(tcflag_t)CSTOPB;
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1; /* read() waits for the first byte, then returns what has come */
    settings.c_cc[VTIME] = 0;
    if (cfsetspeed(&settings, B1200) != 0 || tcsetattr(fd, TCSANOW, &settings) != 0)
        return -1;
    return fd;
}

/* One record: the time, a tab and the frame without its CR LF. */
static int WriteRecord(int log, const char *frame, size_t length) {
    char record[96];
    const time_t now = time(NULL);
    struct tm local;
    size_t used = strftime(record, sizeof record, "%Y-%m-%d %H:%M:%S\t", localtime_r(&now, &local));
    while (length > 0 && (frame[length - 1] == '\n' || frame[length - 1] == '\r'))
        --length;
    if (length > sizeof record - used - 1)
        length = sizeof record - used - 1;
    memcpy(record + used, frame, length);
    used += length;
    record[used++] = '\n';
    return write(log, record, used) == (ssize_t)used ? 0 : -1;
}

int main(int argc, char *argv[]) {
    if (argc != 3) {
        fprintf(stderr, "usage: termios_loop DEVICE LOG\n");
        return 2;
    }
    StopOn(SIGTERM);
    StopOn(SIGINT);
    const int port = OpenRaw(argv[1]);
    const int log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (port < 0 || log < 0) {
        fprintf(stderr, "termios_loop: %s\n", strerror(errno));
        return 1;
    }
    char frame[64];
    size_t held = 0;
    while (!g_stopping) {
        const ssize_t got = read(port, frame + held, sizeof frame - held);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            fprintf(stderr, "termios_loop: the port is gone\n");
            return 1;
        }
        held += (size_t)got;
        char *end;
        while ((end = memchr(frame, '\n', held)) != NULL) { /* the sensor ends each frame with CR LF */
            const size_t length = (size_t)(end - frame) + 1;
            if (WriteRecord(log, frame, length) != 0)
                return 1;
            held -= length;
            memmove(frame, end + 1, held);
        }
        if (held == sizeof frame) /* no line end in a buffer full: noise, dropped */
            held = 0;
    }
    close(port);
    close(log);
    return 0;
}
