// kessrun_content OUT_DIR [LINE_TESTS]: writes the game data that ships with
// the program; LINE_TESTS gives the starter lines their test statistics.

#include "content/content.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kessrun_content OUT_DIR [LINE_TESTS]\n");
        return 2;
    }
    const char *out = argv[1];
    if (!generate_tracks(out, argc == 3 ? argv[2] : nullptr))
        return 1;
    if (!generate_images(out))
        return 1;
    if (!generate_shapes(out))
        return 1;
    if (!generate_models(out))
        return 1;
    if (!generate_series(out))
        return 1;
    if (!generate_sounds(out))
        return 1;
    return 0;
}
