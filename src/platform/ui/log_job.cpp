#include "platform/ui/log_job.h"

LogJob::LogJob(Work work)
    : worker_([this, work = std::move(work)] {
          report_ = work([this](double fraction) {
              fraction_.store(fraction);
              return !cancelled_.load();
          });
          finished_.store(true); // after report_: whoever sees the work finished sees its report whole
      }) {}

LogJob::~LogJob() {
    cancel();
    worker_.join();
}
