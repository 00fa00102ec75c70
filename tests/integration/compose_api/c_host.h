/* A host written in C against qorv_tavlo_compose.h alone: it opens a
 * timeline and takes the pictures and the samples of a range, as a C
 * program would. The test calls it from C++ to compare what it took. */
#ifndef TAVLO_TESTS_COMPOSE_API_C_HOST_H
#define TAVLO_TESTS_COMPOSE_API_C_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct c_host_range {
    int32_t width, height; /* pixels */
    int32_t sample_rate;   /* frames per second */
    int32_t channels;
    size_t picture_bytes; /* each picture, planar YUV 4:2:0 */
    size_t picture_count;
    uint8_t* pictures;   /* picture_count pictures, one after the other; malloc'd */
    size_t sample_count; /* samples, all channels */
    int16_t* samples;    /* malloc'd */
    char error[1024];    /* why c_host_take_range failed */
} c_host_range;

/* Opens `timeline` and takes the pictures of the frames from `from_s` to
 * `to_s` (the first by its time, the others by their index) and the
 * samples between the two times. 0 on success, else a status of the C
 * interface with `out->error` saying what failed. */
int c_host_take_range(const char* timeline, double from_s, double to_s, c_host_range* out);
void c_host_free_range(c_host_range* range);

#ifdef __cplusplus
}
#endif

#endif /* TAVLO_TESTS_COMPOSE_API_C_HOST_H */
