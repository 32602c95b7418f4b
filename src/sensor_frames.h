// Where a sensor frame is decoded: the bytes the sensor sent, in any portions, become whole frames.
// No port and no program state: the sampling step feeds it what the port held, the tests and the
// fuzzer feed it bytes of their own.
#pragma once

// What Next_Sensor_Frame hands out, one a call, in the order the bytes came: FRAME_READING with a
// reading, FRAME_SENSOR_ERROR with the Temp_Sensor_Errors index and the code byte the sensor sent,
// FRAME_DROPPED for bytes that are no frame, FRAME_NONE_LEFT when the rest of a frame is still on
// its way.
enum { FRAME_NONE_LEFT = -1, FRAME_DROPPED = 0, FRAME_READING = 1, FRAME_SENSOR_ERROR = 2 };

enum {
    SENSOR_FRAME_LENGTH = 7, // five places of number or error text, a line end, one more byte
    // At 1200 baud a tick brings at most 60 bytes; a tick takes up to one serial queue's worth.
    SENSOR_READ_PER_TICK = 512,
};

// What the sensor sent that no frame has taken yet: at most the rest of one frame between
// ticks, or a burst that waited while the program was held up.
struct Sensor_Frames {
    char input[SENSOR_READ_PER_TICK + SENSOR_FRAME_LENGTH];
    int length;
    bool out_of_step; // after junk: the next frame is the first whole, well-formed one
};

void Clear_Sensor_Frames(Sensor_Frames *frames);     // nothing half-received
int Sensor_Frames_Room(const Sensor_Frames *frames); // how many bytes it takes now
// Takes up to count bytes, as many as there is room for; how many it took.
int Feed_Sensor_Frames(Sensor_Frames *frames, const char *bytes, int count);
// The next whole frame; *T is set only for a reading, *sensor_error and *sensor_code only for a
// sensor error.
int Next_Sensor_Frame(Sensor_Frames *frames, float *T, int *sensor_error, char *sensor_code);
