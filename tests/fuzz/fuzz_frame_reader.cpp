// libFuzzer target for the sensor frame reader. The input is what the sensor's side of a
// pseudo-terminal sends, cut into portions: each portion arrives whole at the port, then the
// program polls once. Whatever arrives, these must hold after every poll:
//  - a reading comes only from exactly seven bytes waiting, CR or LF at byte 5, no "Err"
//    in front, and it is the finite number the first five bytes spell; such a frame always
//    gives its reading;
//  - an "Err" frame shows its error text and gives no reading;
//  - an empty queue counts one more silent poll, anything waiting resets the count;
//  - seven bytes are taken, more are thrown away, fewer stay for the next poll.
//
// Input format: a length byte (its value modulo 16) then that many bytes, over and over;
// a length of 0 is a poll of an empty line.
#include "func.h"
#include "platform/engine.h"
#include "sensor_pty.h"
#include "zek640_logger.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kPort = 4;
constexpr size_t kFrameLength = 7;

SensorPty *g_sensor = nullptr;

[[noreturn]] void Broken(const char *what, const std::string &waiting) {
    std::fprintf(stderr, "frame reader fault: %s; %zu bytes were waiting:", what, waiting.size());
    for (unsigned char c : waiting)
        std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

void Check(bool holds, const char *what, const std::string &waiting) {
    if (!holds)
        Broken(what, waiting);
}

// Waits until the port holds what was sent; the pseudo-terminal passes bytes on in the background.
bool ArrivesWhole(size_t expected) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (static_cast<size_t>(GetInQLen(kPort)) != expected)
        if (std::chrono::steady_clock::now() > limit)
            return false;
    return true;
}

bool IsValueFrame(const std::string &waiting, float *reading) {
    if (waiting.size() != kFrameLength || waiting.compare(0, 3, "Err") == 0)
        return false;
    if (waiting[5] != '\r' && waiting[5] != '\n')
        return false;
    const std::string number = waiting.substr(0, 5);
    const double value = std::atof(number.c_str()); // stops at a NUL byte, as the reader does
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
        return false;
    *reading = static_cast<float>(value);
    return true;
}

const char *ExpectedErrorText(char code) {
    return Temp_Sensor_Errors[code >= '1' && code <= '4' ? code - '0' : 5];
}

void PollOnce(const std::string &waiting) {
    const int silentBefore = Timeout_Counter;
    SetCtrlVal(panelHandle, STRING_ERR_MSG, "");
    float T = -1000.0f;
    const int result = Get_T(&T);

    float expected = 0;
    const bool valueFrame = IsValueFrame(waiting, &expected);
    Check(result == 0 || result == 1, "result other than 0 or 1", waiting);
    Check(result == (valueFrame ? 1 : 0), valueFrame ? "a good frame gave no reading" : "a reading from no frame",
          waiting);
    if (result == 1)
        Check(std::isfinite(T) && std::memcmp(&T, &expected, sizeof T) == 0, "reading differs from the frame",
              waiting);
    else
        Check(T == -1000.0f, "no reading, yet the value was changed", waiting);

    if (waiting.size() == kFrameLength && waiting.compare(0, 3, "Err") == 0) {
        std::string shown;
        GetCtrlVal(panelHandle, STRING_ERR_MSG, &shown);
        Check(shown == ExpectedErrorText(waiting[4]), "wrong error text", waiting);
    }
    Check(Timeout_Counter == (waiting.empty() ? silentBefore + 1 : 0), "silence count", waiting);
    const int left = GetInQLen(kPort);
    if (left != (waiting.size() >= kFrameLength ? 0 : static_cast<int>(waiting.size()))) {
        std::fprintf(stderr, "the port holds %d bytes\n", left);
        Broken("bytes left in the queue", waiting);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    g_sensor = new SensorPty;
    static std::string mapping = "--com" + std::to_string(kPort) + "=" + g_sensor->path();
    static char *engineArgv[] = {(*argv)[0], mapping.data(), nullptr};
    if (!InitRTE(0, engineArgv, 0))
        std::abort();
    RegisterCallbacks(zek640_callbacks, zek640_callback_count);
    panelHandle = LoadPanel(0, "zek640_logger.uir", PANEL);
    if (panelHandle <= 0 || OpenComConfig(kPort, "", 1200, 0, 8, 1, 512, 512) != 0)
        std::abort();
    ComPortNumber = kPort;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FlushInQ(kPort);
    Timeout_Counter = 0;
    std::string waiting;
    for (size_t at = 0; at < size;) {
        const size_t length = std::min<size_t>(data[at] % 16, size - at - 1);
        const std::string portion(reinterpret_cast<const char *>(data) + at + 1, length);
        at += 1 + length;
        if (!g_sensor->send(portion) || !ArrivesWhole(waiting.size() + portion.size())) {
            std::fprintf(stderr, "the port holds %d bytes\n", GetInQLen(kPort));
            Broken("the bytes sent did not arrive at the port", waiting + portion);
        }
        waiting += portion;
        PollOnce(waiting);
        if (waiting.size() >= kFrameLength)
            waiting.clear();
    }
    return 0;
}
