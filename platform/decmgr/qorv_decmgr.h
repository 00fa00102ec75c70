/*
 * Qorv_DecMgr settings and answers a host may use beside the import seam.
 */
#ifndef QORV_DECMGR_H
#define QORV_DECMGR_H

#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#define QORV_DECMGR_API __declspec(dllimport)
#else
#define QORV_DECMGR_API __attribute__((visibility("default")))
#endif

/* A DecMod bit (with a DecMod above 0; the other bits keep their meaning):
 * a video decoder opened with it delivers the pictures of a limited-range
 * YUV source of more than 8 bits per sample as 10-bit 4:2:0, FormatA 2
 * (each sample a little-endian 16-bit word, 0 to 1023; chroma planes as for
 * 8 bits, strides in bytes). Turned and full-range sources, the black before
 * a late stream and every 8-bit source stay FormatA 1. The video processing
 * object hands such a picture on as it is when it has nothing to do, and
 * narrows it to 8 bits for any crop, resize, effect, flip or watermark. */
#define QORV_DECMOD_DEEP_PICTURES 0x10000

#ifdef __cplusplus
extern "C" {
#endif

/* The most pixels (width x height) a picture may have: files whose pictures
 * are larger are refused, by the media query and the decoders, before
 * anything is allocated for them. 0 or less restores the default, 2^28
 * (268435456, e.g. 16384 x 16384). Takes effect for the next open; safe to
 * call from any thread. */
QORV_DECMGR_API void QorvDecMgrSetMaxPixels(int64_t pixels);

/* Why the last media query or decoder open on this thread failed, in a few
 * words: "no such file", "empty file", "not a media file", "no video
 * stream", "no audio stream", "no video or audio stream", "picture too large
 * (30000x30000; the limit is 268435456 pixels)", or FFmpeg's own text. An
 * empty string after a call that succeeded. Valid until this thread's next
 * call into the library. */
QORV_DECMGR_API const wchar_t* QorvDecMgrLastProblem(void);

#ifdef __cplusplus
}
#endif

#endif /* QORV_DECMGR_H */
