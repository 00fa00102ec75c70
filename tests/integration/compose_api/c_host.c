/* Compiled as C99: the composition's header and calls as a C host sees them. */
#include "c_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorv_tavlo_compose.h"

/* Writes the message, closes the composition and returns the status, so a caller can leave with
   one return. c is NULL where there is no handle yet or it has already been closed. Buffers
   already allocated stay in out for c_host_free_range. */
static int fail(c_host_range* out, tavlo_composition* c, const char* what, tavlo_status status) {
    /* The handle's message is copied out before the close below, after which it could no longer be
       asked for. */
    snprintf(out->error, sizeof out->error, "%s: %s (%s)", what, c ? tavlo_last_error(c) : "",
             tavlo_status_text(status));
    if (c) tavlo_close(c);
    return (int)status;
}

int c_host_take_range(const char* timeline, double from_s, double to_s, c_host_range* out) {
    tavlo_options* options = NULL;
    tavlo_composition* c = NULL;
    tavlo_status s;
    tavlo_video_info video;
    tavlo_audio_info audio;
    double duration = 0;
    const char* plan = NULL;
    int64_t first, last, frame;
    size_t needed = 0;

    /* With the pointers NULL from the start, c_host_free_range can be called after a failure at
       any later step. */
    memset(out, 0, sizeof *out);
    /* The defaults, spelled out: both sections and the band-limited resampler of a render. */
    s = tavlo_options_new(&options);
    if (s != TAVLO_OK) return fail(out, NULL, "tavlo_options_new", s);
    if ((s = tavlo_options_set(options, "audio", "1")) != TAVLO_OK ||
        (s = tavlo_options_set(options, "resampler", "band-limited")) != TAVLO_OK) {
        /* The options hold this message, so it is copied before they are freed. */
        snprintf(out->error, sizeof out->error, "tavlo_options_set: %s", tavlo_options_last_error(options));
        tavlo_options_free(options);
        return (int)s;
    }
    s = tavlo_open(timeline, options, &c);
    /* Freed before the status is looked at, so both outcomes release them. */
    tavlo_options_free(options);
    /* A failed open still sets c, and fail reads its message and closes it. */
    if (s != TAVLO_OK) return fail(out, c, "tavlo_open", s);

    if ((s = tavlo_duration(c, &duration)) != TAVLO_OK) return fail(out, c, "tavlo_duration", s);
    if ((s = tavlo_plan_json(c, &plan)) != TAVLO_OK || plan[0] != '{') return fail(out, c, "tavlo_plan_json", s);
    if ((s = tavlo_video_format(c, &video)) != TAVLO_OK) return fail(out, c, "tavlo_video_format", s);
    if ((s = tavlo_audio_format(c, &audio)) != TAVLO_OK) return fail(out, c, "tavlo_audio_format", s);
    out->width = video.width;
    out->height = video.height;
    out->sample_rate = audio.sample_rate;
    out->channels = audio.channels;

    /* The size first, from a call without a buffer. */
    s = tavlo_picture_at_time(c, from_s, TAVLO_PIXEL_YUV420P, NULL, 0, &needed);
    /* Here this status is the success: it comes with the size in needed. */
    if (s != TAVLO_ERROR_BUFFER_TOO_SMALL) return fail(out, c, "tavlo_picture_at_time without a buffer", s);
    out->picture_bytes = needed;
    /* Adding 0.5 rounds to the nearest frame. At 25 a second, 0.2 s to 0.4 s gives 5 and 10, so
       five pictures, 5 to 9; last itself is not taken. */
    first = (int64_t)(from_s * video.frame_rate + 0.5);
    last = (int64_t)(to_s * video.frame_rate + 0.5);
    out->pictures = (uint8_t*)malloc(needed * (size_t)(last - first));
    if (!out->pictures) return fail(out, c, "malloc", TAVLO_ERROR_NO_MEMORY);
    /* The first picture is asked for by time and the rest by frame number, so both calls must
       agree on where from_s lies. */
    s = tavlo_picture_at_time(c, from_s, TAVLO_PIXEL_YUV420P, out->pictures, needed, NULL);
    if (s != TAVLO_OK) return fail(out, c, "tavlo_picture_at_time", s);
    out->picture_count = 1;
    /* picture_count is both the next slot and the number of pictures already filled, so it is
       right even if a call fails midway. */
    for (frame = first + 1; frame < last; ++frame, ++out->picture_count) {
        s = tavlo_picture_at_frame(c, frame, TAVLO_PIXEL_YUV420P, out->pictures + out->picture_count * needed, needed,
                                   NULL);
        if (s != TAVLO_OK) return fail(out, c, "tavlo_picture_at_frame", s);
    }

    /* From here needed counts samples, not bytes, hence the sizeof in the allocation. */
    if ((s = tavlo_sample_count(c, from_s, to_s, &needed)) != TAVLO_OK) return fail(out, c, "tavlo_sample_count", s);
    out->samples = (int16_t*)malloc(needed * sizeof(int16_t));
    if (!out->samples) return fail(out, c, "malloc", TAVLO_ERROR_NO_MEMORY);
    s = tavlo_samples(c, from_s, to_s, out->samples, needed, &out->sample_count);
    if (s != TAVLO_OK) return fail(out, c, "tavlo_samples", s);

    /* c is not passed on, or fail would close it a second time. */
    if ((s = tavlo_close(c)) != TAVLO_OK) return fail(out, NULL, "tavlo_close", s);
    return 0;
}

/* Takes a range that was only partly filled, since freeing NULL does nothing, and clears the
   pointers so that a second call does no harm. */
void c_host_free_range(c_host_range* range) {
    free(range->pictures);
    free(range->samples);
    range->pictures = NULL;
    range->samples = NULL;
}
