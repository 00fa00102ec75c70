/*
 * Qorv_Tavlo composition: timeline documents (a timeline file, or an
 * OpenTimelineIO .otio, .otiod or .otioz) opened, asked and rendered from C.
 *
 * A host opens a document, reads its problems and notes, its plan, length
 * and formats, asks for the picture at a time or frame and the samples
 * between two times (exactly as `tavlo render --from/--to` writes them),
 * renders files, and may pull the composed result as the AudioDecoder and
 * VideoDecoder of qorv_tavlo.h.
 *
 * These calls live in a library of their own, libQorv_TavloCompose, not in
 * libQorv_Tavlo: the composition is a host of the six exports of
 * qorv_tavlo.h (it builds its tracks out of library timelines), so it cannot
 * live inside the library it hosts, whose exports, ordinals and 32-bit
 * Windows build stay as they are. This library is built on Linux.
 *
 * Glossary, as in qorv_tavlo.h:
 *   sample  one value of one channel (a stereo frame is two samples)
 *   frame   one sample per channel (audio); a picture (video)
 *   times   seconds (double)
 *
 * Conventions of every call:
 *   - Each returns a tavlo_status (TAVLO_OK, or a reason; tavlo_status_text
 *     words it), except the few that return a pointer, which return NULL
 *     for any fault. No call crashes on a NULL, unknown or closed handle, a
 *     NULL path or out-pointer, a buffer too small or a time that is not a
 *     number; no C++ exception leaves a call.
 *   - Handles are opaque keys, checked against the live ones: a call after
 *     tavlo_close (or tavlo_options_free) returns TAVLO_ERROR_HANDLE, and so
 *     does a second close.
 *   - Strings handed out (problems, notes, failures, the plan) are UTF-8,
 *     owned by the handle and valid until it is closed, unless a call says
 *     otherwise. Strings taken are UTF-8 and copied.
 *   - Calls on one handle are serialised (a call waits for one running on
 *     another thread); different handles are independent. The decoders of
 *     tavlo_audio and tavlo_video are not guarded: pull them on one thread,
 *     not while another call on their handle runs.
 *
 * Ownership and lifetime rules, every status and an example:
 * docs/c-api.md.
 */
#ifndef QORV_TAVLO_COMPOSE_H
#define QORV_TAVLO_COMPOSE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* The two decoder interfaces and MediaFrame, which C++ hosts call into. */
#include "qorv_tavlo.h"
extern "C" {
#else
/* C sees the two interfaces as opaque: it can hold and hand on the pointers
 * only; their methods are C++ virtual calls (qorv_tavlo.h). */
typedef struct AudioDecoder AudioDecoder;
typedef struct VideoDecoder VideoDecoder;
#endif

#if defined(_WIN32)
#define TAVLO_COMPOSE_API
#else
#define TAVLO_COMPOSE_API __attribute__((visibility("default")))
#endif

/* What a call did. 0 is success, 1 the end of an iteration, below 0 a fault. */
typedef enum tavlo_status {
    TAVLO_OK = 0,                       /* done */
    TAVLO_END = 1,                      /* tavlo_next_picture: no picture after the last */
    TAVLO_ERROR_ARGUMENT = -1,          /* a NULL pointer, an unknown pixel format, a time that is not a number */
    TAVLO_ERROR_HANDLE = -2,            /* not a live handle: NULL, closed, freed or never made */
    TAVLO_ERROR_UNKNOWN_OPTION = -3,    /* a key no call takes, or one the call given the options does not take */
    TAVLO_ERROR_OPTION_VALUE = -4,      /* a value its key does not take */
    TAVLO_ERROR_INVALID_TIMELINE = -5,  /* the document has problems (tavlo_problem_at lists them) */
    TAVLO_ERROR_NOT_OPEN = -6,          /* the handle holds a document that did not open */
    TAVLO_ERROR_NO_AUDIO = -7,          /* the composition has no sound */
    TAVLO_ERROR_NO_VIDEO = -8,          /* the composition has no picture */
    TAVLO_ERROR_OUT_OF_RANGE = -9,      /* a time, frame or index outside what there is */
    TAVLO_ERROR_BUFFER_TOO_SMALL = -10, /* the caller's buffer is smaller than the size the call reports */
    TAVLO_ERROR_REQUEST = -11,          /* a render that cannot be made as asked (output, range, settings) */
    TAVLO_ERROR_CANCELLED = -12,        /* the progress callback returned 0; nothing was written */
    TAVLO_ERROR_FAILED = -13,           /* opening, decoding, encoding or writing failed: see tavlo_last_error */
    TAVLO_ERROR_NO_MEMORY = -14         /* memory ran out */
} tavlo_status;

/* Pictures handed to the caller's buffer, rows top to bottom, no padding.
 * The calls take it as an int, so that any value a host passes is refused
 * cleanly rather than read as an enumerator that does not exist. */
typedef enum tavlo_pixel_format {
    TAVLO_PIXEL_RGB24 = 0,  /* packed R, G, B: height rows of width * 3 bytes */
    TAVLO_PIXEL_YUV420P = 1 /* planar Y (width x height), then U, then V ((width + 1) / 2 x (height + 1) / 2) */
} tavlo_pixel_format;

/* A set of options as key/value strings (docs/c-api.md lists the keys). */
typedef struct tavlo_options tavlo_options;
/* An opened document: a composition, or the problems of one that did not open. */
typedef struct tavlo_composition tavlo_composition;

/* A problem of a document, or a note (what plays otherwise than an editor shows it). */
typedef struct tavlo_problem {
    const char* file;    /* the document, as named to tavlo_open */
    int32_t line;        /* line in the file; 0: none */
    const char* field;   /* "video.clips[2].start"; "" for the file as a whole */
    const char* message; /* what is wrong */
    const char* hint;    /* what may help, in the library's words; "" for none */
} tavlo_problem;

typedef struct tavlo_audio_info {
    int32_t sample_rate; /* frames per second */
    int32_t channels;
} tavlo_audio_info;

typedef struct tavlo_video_info {
    int32_t width;       /* pixels */
    int32_t height;      /* pixels */
    double frame_rate;   /* frames per second */
    int64_t frame_count; /* pictures from frame 0 to the end of the composition */
} tavlo_video_info;

/* The loudness of the composition's mix (EBU R128 / ITU-R BS.1770) over
 * the whole document, and the gain its loudness target takes. */
typedef struct tavlo_loudness_info {
    double integrated_lufs; /* -INFINITY for silence (nothing above -70 LUFS) */
    double range_lu;        /* loudness range */
    double true_peak_dbtp;  /* -INFINITY for digital silence */
    int32_t has_target;     /* 1: the document or the loudness option sets a target; the fields below hold */
    double target_lufs;
    double true_peak_ceiling_dbtp;
    double gain_db;      /* the one gain applied to the whole mix */
    double reached_lufs; /* the integrated loudness after it */
    int32_t limited;     /* 1: the ceiling held the gain below the target's */
} tavlo_loudness_info;

/* Called as a render goes: media seconds made so far and the seconds it
 * makes in all, on the thread that called tavlo_render. Non-zero goes on,
 * 0 cancels the render. */
typedef int (*tavlo_progress)(double done_s, double total_s, void* user);

/* ---------------------------------------------------------------- statuses */

/* A fixed English text for `status` (a tavlo_status; "unknown status" for
 * other values); static storage, safe from any thread. */
TAVLO_COMPOSE_API const char* tavlo_status_text(int status);

/* ----------------------------------------------------------------- options */

/* A new, empty set into *out. */
TAVLO_COMPOSE_API tavlo_status tavlo_options_new(tavlo_options** out);
/* Sets `key` to `value`; media_root and media_map add one more each time,
 * other keys replace their value. An unknown key or a value it does not take
 * changes nothing. */
TAVLO_COMPOSE_API tavlo_status tavlo_options_set(tavlo_options* options, const char* key, const char* value);
/* Why the last tavlo_options_set on `options` failed ("" after a success);
 * valid until the next call on it. For a handle that is not live, a fixed text. */
TAVLO_COMPOSE_API const char* tavlo_options_last_error(const tavlo_options* options);
TAVLO_COMPOSE_API tavlo_status tavlo_options_free(tavlo_options* options);

/* ------------------------------------------------------------ open, close */

/* Opens the document at `path` with `options` (NULL: the defaults). As long
 * as `path` and `out` are given and memory lasts, a handle comes back in
 * *out, also when the document did not open: then the status says why
 * (TAVLO_ERROR_INVALID_TIMELINE, TAVLO_ERROR_FAILED), the handle holds its
 * problems and message, and the other calls return TAVLO_ERROR_NOT_OPEN.
 * Close it either way. */
TAVLO_COMPOSE_API tavlo_status tavlo_open(const char* path, const tavlo_options* options, tavlo_composition** out);
/* Closes the handle and everything it holds; its decoders and strings go with it. */
TAVLO_COMPOSE_API tavlo_status tavlo_close(tavlo_composition* composition);
/* The message of the last call on the handle that failed ("" when the last
 * call succeeded), valid until the next call on it. For a handle that is not
 * live, a fixed text. */
TAVLO_COMPOSE_API const char* tavlo_last_error(const tavlo_composition* composition);

/* --------------------------------------------------------------- the document */

/* The problems that kept the document from opening, or that kept the last
 * tavlo_render from starting (TAVLO_ERROR_INVALID_TIMELINE); a render
 * replaces the list, so records of the one before are then gone. */
TAVLO_COMPOSE_API tavlo_status tavlo_problem_count(tavlo_composition* composition, size_t* count);
TAVLO_COMPOSE_API tavlo_status tavlo_problem_at(tavlo_composition* composition, size_t index, tavlo_problem* out);
/* The reader's notes on a document that opened. */
TAVLO_COMPOSE_API tavlo_status tavlo_note_count(tavlo_composition* composition, size_t* count);
TAVLO_COMPOSE_API tavlo_status tavlo_note_at(tavlo_composition* composition, size_t index, tavlo_problem* out);
/* The plan as JSON text (the form of `tavlo plan --json`). */
TAVLO_COMPOSE_API tavlo_status tavlo_plan_json(tavlo_composition* composition, const char** json);
/* The composition's length: the longer of sound and picture, at least the document's own. */
TAVLO_COMPOSE_API tavlo_status tavlo_duration(tavlo_composition* composition, double* seconds);
TAVLO_COMPOSE_API tavlo_status tavlo_audio_format(tavlo_composition* composition, tavlo_audio_info* out);
TAVLO_COMPOSE_API tavlo_status tavlo_video_format(tavlo_composition* composition, tavlo_video_info* out);
/* Measures the mix: decodes and mixes the whole sound (a measurement of the
 * same document and media is remembered for the process). The sound the
 * calls below give and tavlo_render writes carries the gain. */
TAVLO_COMPOSE_API tavlo_status tavlo_loudness(tavlo_composition* composition, tavlo_loudness_info* out);

/* ------------------------------------------------------------ the result */

/* The composed sound and picture as the interfaces of qorv_tavlo.h, borrowed:
 * owned by the handle and valid until tavlo_close; NULL when absent or for a
 * handle that is not open. Pulling them moves the composition's position;
 * the picture and samples calls then seek every time. */
TAVLO_COMPOSE_API AudioDecoder* tavlo_audio(tavlo_composition* composition);
TAVLO_COMPOSE_API VideoDecoder* tavlo_video(tavlo_composition* composition);

/* The bytes a picture takes in `format` (a tavlo_pixel_format). */
TAVLO_COMPOSE_API tavlo_status tavlo_picture_size(tavlo_composition* composition, int format, size_t* size_bytes);
/* The picture at `time_s` (0 <= time_s < duration) or of frame `frame`
 * (0 <= frame < frame_count), as a render from there shows it, into
 * `buffer` of `size_bytes`. *needed_bytes (when not NULL) gets the size it
 * takes, also with TAVLO_ERROR_BUFFER_TOO_SMALL, which leaves the buffer
 * and the position as they were (a NULL buffer of size 0 asks the size). */
TAVLO_COMPOSE_API tavlo_status tavlo_picture_at_time(tavlo_composition* composition, double time_s, int format,
                                                     uint8_t* buffer, size_t size_bytes, size_t* needed_bytes);
TAVLO_COMPOSE_API tavlo_status tavlo_picture_at_frame(tavlo_composition* composition, int64_t frame, int format,
                                                      uint8_t* buffer, size_t size_bytes, size_t* needed_bytes);
/* Iterates the pictures from frame 0, one a call, whatever the calls above
 * asked; TAVLO_END after the last. Stepping costs what playing costs. */
TAVLO_COMPOSE_API tavlo_status tavlo_next_picture(tavlo_composition* composition, int format, uint8_t* buffer,
                                                  size_t size_bytes, size_t* needed_bytes);

/* How many samples (all channels) tavlo_samples gives for the range. */
TAVLO_COMPOSE_API tavlo_status tavlo_sample_count(tavlo_composition* composition, double from_s, double to_s,
                                                  size_t* count_samples);
/* The samples from `from_s` to `to_s` (0 <= from_s < to_s), interleaved
 * signed 16-bit, as a render of that range writes them (silence past the
 * end of the sound), into `buffer` of `capacity_samples`. *needed_samples as
 * with pictures. */
TAVLO_COMPOSE_API tavlo_status tavlo_samples(tavlo_composition* composition, double from_s, double to_s,
                                             int16_t* buffer, size_t capacity_samples, size_t* needed_samples);

/* The clips that failed to open so far, each as "FIELD (PATH) could not be
 * opened: REASON", oldest first: those the calls above met, and those a
 * render with skip_failed_clips left out. */
TAVLO_COMPOSE_API tavlo_status tavlo_clip_failure_count(tavlo_composition* composition, size_t* count);
TAVLO_COMPOSE_API tavlo_status tavlo_clip_failure_at(tavlo_composition* composition, size_t index, const char** text);

/* ---------------------------------------------------------------- renders */

/* Renders the document to `output` (a file name, or "-" for standard
 * output) with the render keys of `options` (NULL: the defaults: the whole
 * document, the format from the name). The output appears under its name
 * only when complete. `progress` may be NULL; `user` is handed to it. */
TAVLO_COMPOSE_API tavlo_status tavlo_render(tavlo_composition* composition, const char* output,
                                            const tavlo_options* options, tavlo_progress progress, void* user);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* QORV_TAVLO_COMPOSE_H */
