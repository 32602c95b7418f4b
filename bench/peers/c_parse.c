/* The floor of reading a saved log: a classic log read with a plain read() loop on one thread, each
 * record's value parsed with strtod, as the simplest C program that wants the values would do it.
 * A record is "%20s; %19d; %7.1f;" CR LF; the header and blank lines hold no value and are passed over.
 * Prints the records read and the sum of their values, so that none of the work can be left out.
 * Usage: c_parse LOG */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BUFFER_SIZE = 1 << 20 };

/* The value is the third field: after the line's second ';'. Returns 1 when the line holds one. */
static int Line_Value(const char *line, const char *end, double *value) {
    const char *first = memchr(line, ';', (size_t)(end - line));
    const char *second = first ? memchr(first + 1, ';', (size_t)(end - first - 1)) : NULL;
    char *parsed = NULL;
    if (!second)
        return 0;
    *value = strtod(second + 1, &parsed);
    return parsed != second + 1 && parsed < end && *parsed == ';';
}

int main(int argc, char *argv[]) {
    static char buffer[BUFFER_SIZE + 1];
    size_t kept = 0;
    long long records = 0;
    double sum = 0;
    int file;
    if (argc != 2) {
        fprintf(stderr, "usage: c_parse LOG\n");
        return 2;
    }
    file = open(argv[1], O_RDONLY);
    if (file < 0) {
        perror(argv[1]);
        return 1;
    }
    for (;;) {
        const ssize_t got = read(file, buffer + kept, BUFFER_SIZE - kept);
        const char *line = buffer;
        const char *end;
        const char *newline;
        if (got < 0) {
            perror(argv[1]);
            return 1;
        }
        end = buffer + kept + got;
        while ((newline = memchr(line, '\n', (size_t)(end - line))) != NULL) {
            double value;
            if (Line_Value(line, newline, &value)) {
                ++records;
                sum += value;
            }
            line = newline + 1;
        }
        kept = (size_t)(end - line);
        if (got == 0 || kept == BUFFER_SIZE) /* the end, or a line longer than the buffer: no record */
            break;
        memmove(buffer, line, kept);
    }
    close(file);
    printf("%lld records, sum %.1f\n", records, sum);
    return 0;
}
