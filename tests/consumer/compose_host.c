/* A C host outside the source tree: opens a timeline through the
 * composition's C interface and prints how many samples it holds. */
#include <qorv_tavlo_compose.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    tavlo_composition* c = NULL;
    double duration_s = 0;
    size_t count = 0;
    int16_t* samples = NULL;
    int status = 1;
    if (argc != 2) return 2;
    if (tavlo_open(argv[1], NULL, &c) != TAVLO_OK || tavlo_duration(c, &duration_s) != TAVLO_OK ||
        tavlo_sample_count(c, 0, duration_s, &count) != TAVLO_OK) {
        fprintf(stderr, "%s\n", tavlo_last_error(c));
    } else if ((samples = (int16_t*)malloc(count * sizeof *samples)) != NULL &&
               tavlo_samples(c, 0, duration_s, samples, count, NULL) == TAVLO_OK) {
        printf("samples %zu\n", count);
        status = 0;
    }
    free(samples);
    tavlo_close(c);
    return status;
}
