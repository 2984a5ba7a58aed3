// A setup file over the defaults, then turned into a rider's parameters.
#include "fuzz/fuzz.h"

#include "files/files.h"
#include "sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_put("setup", data, size);
    // Defaults come first, so items the input leaves out keep their default values.
    setup_set_defaults();
    data_file_ptr f(data_open(path.c_str(), "rb"));
    if (!f)
        return 0;
    read_setup(f.get());
    char buf[512];
    bike_description(buf, sizeof buf);
    const BikeModel &m = bike_models()[0];
    rider_setup_params p = rider_build_params(m);
    apply_setup_params(&p, m, true);
    // Every setup item is displayed against the first bike model, reading back what the input set.
    for (const SetupItem &item : setup_items())
        (void)setup_display(item.key, m, buf, sizeof buf);
    return 0;
}
