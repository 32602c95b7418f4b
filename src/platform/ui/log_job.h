// One piece of work on a saved log (reading it, exporting a range of it) on a worker thread, so
// that the window's thread goes on drawing and answering while a month of records is parsed or
// written. The window looks at the work's progress and end when it likes (a timer); what the work
// touches (the reader, the History) belongs to the worker until finished() says true, and to the
// window again after that. The thread lives as long as the work: none is left over between them.
#pragma once

#include "runlog/log_reader.h"

#include <atomic>
#include <functional>
#include <thread>

class LogJob {
  public:
    using Work = std::function<LogReadReport(const LogReadProgress &progress)>;

    // Starts the work at once.
    explicit LogJob(Work work);
    // Cancels work that still runs and waits for the worker to end.
    ~LogJob();
    LogJob(const LogJob &) = delete;
    LogJob &operator=(const LogJob &) = delete;

    double fraction() const { return fraction_.load(); }
    bool finished() const { return finished_.load(); }
    // The work stops at its next look at the progress; what it did so far stays.
    void cancel() { cancelled_.store(true); }
    // What the work found; only once finished().
    const LogReadReport &report() const { return report_; }

  private:
    std::atomic<double> fraction_{0.0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    LogReadReport report_;
    std::thread worker_;
};
