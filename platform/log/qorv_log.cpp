// Qorv_Log: ordinals 1 and 2 of the log seam, the stamp and the host's sink.
#include "log/qorv_log.h"

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <mutex>
#include <string>

#include "base/wide_format.h"
#include "common/seam.h"

namespace {

// Recursive: a sink may set another sink from inside its call.
std::recursive_mutex g_sink_mutex;
QorvLogSink g_sink = nullptr;
void* g_sink_user = nullptr;
// Per thread, so a line logged from inside the sink is dropped while lines from other threads wait
// their turn at the mutex.
thread_local bool t_in_sink = false;

std::wstring Stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    // The stamp takes 24 characters and a terminator while the year has four digits.
    wchar_t text[40];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return text;
}

void Deliver(const std::wstring& message) {
    if (t_in_sink) return;
    std::wstring line = Stamp();
    // Joined before trimming: a message of nothing but line breaks leaves the bare stamp, whose
    // final space ends the trim.
    line += message;
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
    std::lock_guard<std::recursive_mutex> lock(g_sink_mutex);
    // Checked again under the lock, since the sink may have been cleared after HasSink let go of
    // it.
    if (g_sink == nullptr) return;
    t_in_sink = true;
    g_sink(line.c_str(), g_sink_user);
    t_in_sink = false;
}

// Lets callers skip stamping and formatting when nobody listens; the answer can be out of date
// once it returns.
bool HasSink() {
    std::lock_guard<std::recursive_mutex> lock(g_sink_mutex);
    return g_sink != nullptr;
}

}  // namespace

extern "C" {

// Both values change under one lock, so a sink is not called with another's user pointer. A call
// from another thread waits until a running sink returns.
void QorvLogSetSink(QorvLogSink sink, void* user) {
    std::lock_guard<std::recursive_mutex> lock(g_sink_mutex);
    g_sink = sink;
    g_sink_user = user;
}

void QORV_API_CALL LogMessage(const wchar_t* message) {
    if (message == nullptr || !HasSink()) return;
    Deliver(message);
}

void LogPrintf(const wchar_t* format, ...) {
    if (format == nullptr || !HasSink()) return;
    va_list args;
    va_start(args, format);
    const std::wstring text = qorv_log::FormatWide(format, args);
    va_end(args);
    Deliver(text);
}

}  // extern "C"
