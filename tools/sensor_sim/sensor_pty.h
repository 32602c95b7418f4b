// A pseudo-terminal that plays the sensor's side of the serial line: what is written here
// arrives at the device path() as it would from the sensor.
#pragma once

#include <string>

class SensorPty {
  public:
    SensorPty(); // throws std::runtime_error when no pseudo-terminal can be had
    ~SensorPty();
    SensorPty(const SensorPty &) = delete;
    SensorPty &operator=(const SensorPty &) = delete;

    const std::string &path() const { return path_; }
    // Sends bytes at once; false when the line is hung up or its buffer is full.
    bool send(const std::string &bytes);
    // Sends bytes paced like a serial line at the given baud rate (8N1: ten bits a byte).
    bool sendPaced(const std::string &bytes, int baud);
    // Ends the line as an unplugged adapter does: the reader's side sees a hang-up.
    void hangUp();
    bool hungUp() const { return master_ < 0; }
    // Notes from now on each time a program opens the device (throws std::runtime_error when it
    // cannot); openedWithin() then waits at most that long for the next such open.
    void watchOpens();
    bool openedWithin(int milliseconds);

  private:
    int master_ = -1;
    int slave_ = -1; // kept open so that the line outlives the reader closing and reopening it
    int openWatch_ = -1;
    std::string path_;
};
