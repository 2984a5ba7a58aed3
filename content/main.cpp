// kessrun_content OUT_DIR [LINE_TESTS]: writes the game data that ships with
// the program; LINE_TESTS gives the starter lines their test statistics.
// kessrun_content --icon SIZE FILE: writes the launcher's icon.

#include "content/content.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--icon") == 0)
        return generate_icon(argv[3], std::atoi(argv[2])) ? 0 : 1;
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kessrun_content OUT_DIR [LINE_TESTS]\n"
                             "       kessrun_content --icon SIZE FILE\n");
        return 2;
    }
    const char *out = argv[1];
    if (!generate_tracks(out, argc == 3 ? argv[2] : nullptr))
        return 1;
    if (!generate_images(out))
        return 1;
    if (!generate_fonts(out))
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
