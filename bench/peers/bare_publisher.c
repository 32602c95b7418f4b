/* The floor of publishing: a plain libmosquitto client, as a lab would write one, that sends what
 * zek640-log --mqtt sends for each reading (the same topic, a payload of the same size, QoS 1) at a
 * fixed rate and waits for the broker's acknowledgements. libmosquitto's own network thread
 * (mosquitto_loop_start) does the sending and the reading; the main thread only sleeps to the next
 * reading's time, formats it and hands it over.
 *
 *   bare_publisher HOST PORT TOPIC INTERVAL_SECONDS [BURST]
 *
 * With BURST, the readings are handed over BURST at a time every BURST intervals, in the rhythm of a
 * logger that polls its sensor and publishes what each poll brought (zek640-log polls every half
 * second: at 10 frames a second, five at a time); without it, each as its time comes.
 *
 * Prints "connected" once the broker has taken the connection, then publishes until SIGTERM or
 * SIGINT; then waits up to 5 s for what is not yet acknowledged, disconnects and prints
 * "<published> published, <acknowledged> acknowledged". Exits 0 when every message was
 * acknowledged, 1 otherwise, 2 on a wrong command line. */
#include <mosquitto.h>

#include <errno.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t g_stop = 0;
static atomic_long g_acknowledged;
static atomic_int g_connected;

static void OnSignal(int signal) {
    (void)signal;
    g_stop = 1;
}

static void OnConnect(struct mosquitto *mosq, void *context, int code) {
    (void)mosq;
    (void)context;
    if (code == 0)
        atomic_store(&g_connected, 1);
}

static void OnPublish(struct mosquitto *mosq, void *context, int mid) {
    (void)mosq;
    (void)context;
    (void)mid;
    atomic_fetch_add(&g_acknowledged, 1);
}

static void AddNanoseconds(struct timespec *moment, long long nanoseconds) {
    long long total = moment->tv_nsec + nanoseconds;
    moment->tv_sec += (time_t)(total / 1000000000LL);
    moment->tv_nsec = (long)(total % 1000000000LL);
}

/* The reading as zek640-log publishes it: its time in UTC to the millisecond, its sample, its value. */
static int FormatReading(char *payload, size_t size, long sample, double celsius) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    return snprintf(payload, size, "{\"time\":\"%s.%03ldZ\",\"sample\":%ld,\"celsius\":%.1f}", date,
                    now.tv_nsec / 1000000, sample, celsius);
}

static int Usage(void) {
    fprintf(stderr, "usage: bare_publisher HOST PORT TOPIC INTERVAL_SECONDS [BURST]\n");
    return 2;
}

/* Sleeps until `deadline` or a signal; false once told to stop. */
static int SleepUntil(const struct timespec *deadline) {
    while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, NULL) == EINTR) {
    }
    return !g_stop;
}

static void WaitForAcknowledgements(long published) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 5;
    for (;;) {
        struct timespec now, pause = {0, 10000000};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (atomic_load(&g_acknowledged) >= published || now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return;
        nanosleep(&pause, NULL);
    }
}

static int WaitForConnection(void) {
    for (int waited = 0; !atomic_load(&g_connected); waited += 10) {
        struct timespec pause = {0, 10000000};
        if (g_stop || waited > 10000)
            return 0;
        nanosleep(&pause, NULL);
    }
    return 1;
}

static long PublishUntilStopped(struct mosquitto *mosq, const char *topic, long long intervalNs, int burst) {
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long published = 0;
    double celsius = 23.5;
    while (SleepUntil(&next)) {
        for (int i = 0; i < burst; ++i) {
            char payload[128];
            const int length = FormatReading(payload, sizeof payload, published + 1, celsius);
            if (mosquitto_publish(mosq, NULL, topic, length, payload, 1, false) == MOSQ_ERR_SUCCESS)
                ++published;
            celsius = celsius < 30 ? celsius + 0.1 : 20.0;
        }
        AddNanoseconds(&next, intervalNs * burst);
    }
    return published;
}

int main(int argc, char *argv[]) {
    if (argc != 5 && argc != 6)
        return Usage();
    const char *host = argv[1];
    const int port = atoi(argv[2]);
    const char *topic = argv[3];
    const double interval = atof(argv[4]);
    const int burst = argc == 6 ? atoi(argv[5]) : 1;
    if (port <= 0 || port > 65535 || !(interval > 0) || burst < 1)
        return Usage();
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);

    mosquitto_lib_init();
    struct mosquitto *mosq = mosquitto_new(NULL, true, NULL);
    if (!mosq) {
        fprintf(stderr, "bare_publisher: libmosquitto cannot start\n");
        return 1;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, OnConnect);
    mosquitto_publish_callback_set(mosq, OnPublish);
    if (mosquitto_connect(mosq, host, port, 10) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS ||
        !WaitForConnection()) {
        fprintf(stderr, "bare_publisher: cannot connect to %s:%d\n", host, port);
        return 1;
    }
    printf("connected\n");
    fflush(stdout);

    const long published = PublishUntilStopped(mosq, topic, (long long)(interval * 1e9), burst);
    WaitForAcknowledgements(published);
    const long acknowledged = atomic_load(&g_acknowledged);
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    printf("%ld published, %ld acknowledged\n", published, acknowledged);
    return acknowledged >= published ? 0 : 1;
}
