// Standard output and standard error of a logger that runs unattended: a reader that does not keep
// up (a full pipe, a hung collector, `tee` onto slow storage) must never hold up the log file or
// the sampling. Each line goes into a bounded queue that a thread of its own writes out; when the
// queue is full the line is dropped and counted instead of waited for.
#include "platform/core/engine_core.h"
#include "platform/core/system_internal.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Lines waiting for a stream's reader, beside what the pipe itself holds: minutes of readings.
constexpr size_t kWaitingLines = 512;

// False when the reader has gone away (or the stream failed otherwise): nobody will read more.
bool WriteAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = engine::WriteToStream(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

class LineStream {
  public:
    explicit LineStream(int fd) : fd_(fd), journal_(engine::IsJournalStream(fd)) {
        std::thread([this] { WriteOut(); }).detach();
    }

    int Push(const std::string &line, int priority) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return OUTPUT_CLOSED;
        if (waiting_.size() >= kWaitingLines) {
            ++dropped_;
            return OUTPUT_DROPPED;
        }
        waiting_.push_back(journal_ ? "<" + std::to_string(priority) + ">" + line + "\n" : line + "\n");
        wake_.notify_one();
        return OUTPUT_QUEUED;
    }

    bool Closed() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    long long Dropped() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }

    bool Drain(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return drained_.wait_until(lock, deadline, [this] { return closed_ || (waiting_.empty() && !writing_); });
    }

  private:
    // All that waits goes out in one write: a reader that catches up gets the backlog at once.
    void WriteOut() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!closed_) {
            wake_.wait(lock, [this] { return !waiting_.empty(); });
            std::string batch;
            for (const std::string &line : waiting_)
                batch += line;
            waiting_.clear();
            writing_ = true;
            lock.unlock();
            const bool written = WriteAll(fd_, batch);
            lock.lock();
            writing_ = false;
            closed_ = !written;
            drained_.notify_all();
        }
    }

    const int fd_;
    const bool journal_; // its lines carry their priority
    std::mutex mutex_;
    std::condition_variable wake_, drained_;
    std::deque<std::string> waiting_;
    bool writing_ = false;
    bool closed_ = false;
    long long dropped_ = 0;
};

// Made once and never destroyed: at the end of the program a writer may still be stuck in a
// write that its reader never takes, and the process ends around it.
LineStream *Stream(int stream) {
    static LineStream *const streams[2] = {
        [] {
            engine::KeepBrokenPipesFromEnding();
            return new LineStream(1);
        }(),
        new LineStream(2),
    };
    return streams[stream == OUTPUT_STDERR ? 1 : 0];
}

} // namespace

// Whatever a line names, the terminal that may show it is given no control sequence.
int WriteOutputLine(int stream, const std::string &line, int priority) {
    return Stream(stream)->Push(LineForTerminal(line), priority);
}

bool OutputLinesClosed(int stream) { return Stream(stream)->Closed(); }

long long OutputLinesDropped(int stream) { return Stream(stream)->Dropped(); }

bool FlushOutputLines(double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
    const bool out = Stream(OUTPUT_STDOUT)->Drain(deadline);
    return Stream(OUTPUT_STDERR)->Drain(deadline) && out;
}
