/*
 * Qorv_Log, the log library behind the timeline's log imports (ordinal 1:
 * one message; ordinal 2: a wide printf-style format whose %s takes a wide
 * string). Every line is stamped with the local wall-clock time,
 * "YYYY-MM-DD HH:MM:SS.mmm ", stripped of its trailing line break and handed
 * to the sink the host sets here. Without a sink the library is silent.
 * Thread-safe: lines from several threads reach the sink one at a time.
 */
#ifndef QORV_LOG_H
#define QORV_LOG_H

#include <wchar.h>

#if defined(_WIN32)
#define QORV_LOG_API __declspec(dllimport)
#else
#define QORV_LOG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one stamped line, without a line break. `line` is valid only
 * during the call. The sink must not block for long; a line that the sink
 * itself logs is dropped rather than delivered into the sink again. */
typedef void (*QorvLogSink)(const wchar_t* line, void* user);

/* Sets the sink and its user pointer; a null sink makes the library silent
 * again. Takes effect for the next line; safe to call from any thread. */
QORV_LOG_API void QorvLogSetSink(QorvLogSink sink, void* user);

#ifdef __cplusplus
}
#endif

#endif /* QORV_LOG_H */
