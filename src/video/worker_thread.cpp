/*
 * Runs one job on one thread and waits it out, through the Windows API or std::thread, with the
 * untyped handle_ as the mark that a join is still due.
 */
#include "video/worker_thread.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <system_error>
#include <thread>
#endif

namespace tavlo {

void WorkerThread::Run(WorkerThread* self) {
    self->job_(self->context_);
    // The release store pairs with the acquire load in Finished, so an owner that sees true also
    // sees what the job wrote.
    self->finished_.store(true, std::memory_order_release);
}

#if defined(_WIN32)

namespace {
DWORD WINAPI Trampoline(LPVOID self) {
    WorkerThread::Run(static_cast<WorkerThread*>(self));
    return 0;
}
}  // namespace

#endif

bool WorkerThread::Start(Job job, void* context) {
    if (handle_ != nullptr || job == nullptr) return false;
    job_ = job;
    context_ = context;
    // Cleared before the thread exists; clearing it afterwards could wipe out the mark of a quick
    // job.
    finished_.store(false, std::memory_order_relaxed);
#if defined(_WIN32)
    handle_ = CreateThread(nullptr, 0, &Trampoline, this, 0, nullptr);
#else
    try {
        handle_ = new std::thread(&WorkerThread::Run, this);
    } catch (const std::system_error&) {
        handle_ = nullptr;
    } catch (const std::bad_alloc&) {
        handle_ = nullptr;
    }
#endif
    return handle_ != nullptr;
}

void WorkerThread::Join() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    CloseHandle(static_cast<HANDLE>(handle_));
#else
    auto* thread = static_cast<std::thread*>(handle_);
    thread->join();
    delete thread;
#endif
    handle_ = nullptr;
}

}  // namespace tavlo
