// Each starter track's "map.png", which the head-up display's map shows in
// its top-right corner: the ridden surface, drawn at least a few pixels
// wide so it reads on a small screen, with a dark edge, over a faint
// backdrop; 256 x 256 RGBA, x and z of the height field running right
// and down.
#include "content/content_local.h"
#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

bool write_track_map(const std::string &dir, int dim, double spacing, const std::vector<float> &distance,
                     double half_width)
{
    constexpr int size = 256;
    if (dim < 2 || distance.size() < size_t(dim) * size_t(dim))
        return false;
    const double feet_per_pixel = spacing * (dim - 1) / size;
    const double road = std::max(half_width, 1.5 * feet_per_pixel), edge = road + 1.5 * feet_per_pixel;
    std::vector<uint8_t> px(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The nearest height sample to the pixel's centre.
            const int i = std::clamp(int(std::lround((x + 0.5) / size * (dim - 1))), 0, dim - 1);
            const int j = std::clamp(int(std::lround((y + 0.5) / size * (dim - 1))), 0, dim - 1);
            const double d = distance[size_t(j) * size_t(dim) + size_t(i)];
            uint8_t *p = &px[(size_t(y) * size + size_t(x)) * 4];
            if (d <= road) {
                p[0] = 236, p[1] = 222, p[2] = 190, p[3] = 235;
            } else if (d <= edge) {
                p[0] = 40, p[1] = 34, p[2] = 28, p[3] = 235;
            } else {
                p[0] = 30, p[1] = 60, p[2] = 30, p[3] = 80;
            }
        }
    }
    const std::string path = dir + "/map.png";
    if (!write_png_rgba_top_down(path.c_str(), px.data(), size, size)) {
        std::fprintf(stderr, "kessrun_content: can't write %s\n", path.c_str());
        return false;
    }
    return true;
}
