/* Runs a program and writes to FIGURES its exit status, its peak resident memory in KiB and its wall
 * seconds: "status KiB seconds". The kernel counts a child's peak from the memory of whoever forked it, so
 * a program forked by the bench (with its Qt window) would be charged the bench's own; forked from this
 * small process, it is charged its own. Its stdout and stderr are the program's.
 * Usage: measured_run FIGURES PROGRAM [ARGUMENT...] */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char *argv[]) {
    struct rusage usage;
    int status = 0;
    double start;
    pid_t child;
    FILE *figures;
    if (argc < 3) {
        fprintf(stderr, "usage: measured_run FIGURES PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    start = Now();
    child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        perror("measured_run");
        return 1;
    }
    figures = fopen(argv[1], "w");
    if (!figures)
        return 1;
    fprintf(figures, "%d %ld %.6f\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128, usage.ru_maxrss, Now() - start);
    return fclose(figures) == 0 ? 0 : 1;
}
