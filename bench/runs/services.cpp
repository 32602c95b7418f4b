#include "runs/services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

// A loopback port that was free a moment ago.
int FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    close(probe);
    return bound ? ntohs(address.sin_port) : 0;
}

bool AcceptsConnections(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

} // namespace

VirtualDisplay::VirtualDisplay() {
    server = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, "", 3);
    const std::string number = ReadLine(server.reports, 10'000);
    if (number.empty())
        Fail("Xvfb did not start (scripts/setup installs it)");
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() { Finish(server, SIGTERM); }

LocalBroker::LocalBroker(const std::string &folder) : port(FreeLoopbackPort()) {
    const std::string configuration = folder + "/mosquitto.conf";
    std::ofstream(configuration) << (geteuid() == 0 ? "user root\n" : "") << "listener " << port
                                 << " 127.0.0.1\nallow_anonymous true\n";
    // Debian puts the broker in /usr/sbin, which a user's PATH may leave out.
    const char *program = access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
    server = Spawn({program, "-c", configuration}, {});
    for (int waited = 0; !AcceptsConnections(port); waited += 50) {
        if (waited > 10'000)
            Fail("mosquitto did not start (scripts/setup installs it)");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

LocalBroker::~LocalBroker() { Finish(server, SIGTERM); }

SimulatedSensor StartSensor(int seconds, double interval) {
    SimulatedSensor sensor;
    sensor.simulator =
        Spawn({SIMULATOR_PATH, "--interval", std::to_string(interval), "--duration", std::to_string(seconds + 60)}, {});
    sensor.device = ReadLine(sensor.simulator.reports, 10'000);
    if (sensor.device.empty())
        Fail("the simulator did not start");
    return sensor;
}
