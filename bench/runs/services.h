// What the runs stand up around the programs they measure: a virtual display, a broker and a simulated sensor,
// each a child of the bench's own that ends with it.
#pragma once

#include "runs/children.h"

#include <string>

// A virtual display of our own, so that every figure comes from the same kind of screen; DISPLAY names it.
struct VirtualDisplay {
    Child server;
    VirtualDisplay();
    ~VirtualDisplay();
};

// A mosquitto broker of the bench's own on loopback, for the cost of publishing each reading.
struct LocalBroker {
    Child server;
    int port = 0;
    explicit LocalBroker(const std::string &folder);
    ~LocalBroker();
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port) + "/" + kPrefix; }
    // Where the URL's topics start: zek640-log publishes its readings under it.
    static constexpr const char *kPrefix = "bench/zek640";
};

// The simulator on a pseudo-terminal of its own; `device` is the path the programs open.
struct SimulatedSensor {
    Child simulator;
    std::string device;
};

// The simulator at one frame every `interval` seconds, for a while longer than a run of `seconds` takes.
SimulatedSensor StartSensor(int seconds, double interval = 1);
