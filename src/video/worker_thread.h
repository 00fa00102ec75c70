// One background job at a time, on a thread of its own, joined by its owner.
// The library's Windows build uses a runtime without std::thread, so the
// thread comes from the system there.
#ifndef TAVLO_VIDEO_WORKER_THREAD_H
#define TAVLO_VIDEO_WORKER_THREAD_H

#include <atomic>

namespace tavlo {

class WorkerThread {
  public:
    using Job = void (*)(void* context);

    WorkerThread() = default;
    ~WorkerThread() { Join(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs job(context) on a new thread. False, and nothing runs, when a job
    // is still joinable or the system gives no thread.
    bool Start(Job job, void* context);
    // Waits for the job to end; does nothing when none runs.
    void Join();
    // A job was started and not yet joined.
    bool Running() const { return handle_ != nullptr; }
    // The job has returned (it may still need its Join).
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

    // The thread's body: the job, then the finished mark.
    static void Run(WorkerThread* self);

  private:
    void* handle_ = nullptr;  // the system's thread, or a std::thread
    Job job_ = nullptr;
    void* context_ = nullptr;
    std::atomic<bool> finished_{false};
};

}  // namespace tavlo

#endif  // TAVLO_VIDEO_WORKER_THREAD_H
