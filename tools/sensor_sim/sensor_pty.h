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

  private:
    int master_ = -1;
    int slave_ = -1; // kept open so that the line outlives the reader closing and reopening it
    std::string path_;
};
