// The table the bench prints: each program's figures beside its peer's, with the goals they are held to and
// "<< ABOVE" where a figure misses its goal.
#pragma once

#include "runs/figures.h"

#include <vector>

// The machine the figures come from.
void PrintTitle();

// The window beside the floor: start-up (the medians of `starts`), acquiring and idle.
void PrintUnderXvfb(double loggerStartMs, double floorStartMs, int starts, const WindowRun &logger,
                    const WindowRun &floor, const WindowRun &loggerIdle, const WindowRun &floorIdle);

// zek640-log beside the C loop, its floor, and the pyserial loop, all measured alike over `seconds`.
void PrintWithoutWindow(int seconds, const LoggerRun &zekLog, const LoggerRun &termiosLoop,
                        const LoggerRun &pyserialLoop);

// What publishing every reading to a broker costs zek640-log, against the bare publisher's cost of the same
// messages, run by run at `framesPerSecond`.
void PrintPublishing(int seconds, int framesPerSecond, const std::vector<PublishingRun> &runs);

// True when the log holds every record and memory stayed flat.
bool PrintEndurance(Figures endurance);

void PrintPerTick(const TickInstructions &per, int measured);

// The whole run's chart over a month of records; true when every record was drawn at every step with at
// most four points a pixel column. Its times are printed against their goals, never judged.
bool PrintDrawing(Figures drawing);
