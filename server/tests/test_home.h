// A home directory of the server tests' own, made on first use and set as
// XDG_DATA_HOME before anything asks for the search directories (they are
// fixed on their first use): received files land in its "incoming/". And
// the UDP ports the tests serve on, apart for each test program running at
// the same time (two runs on one port would race on each other's server).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// Removed when the test program ends.
struct server_test_dir {
    std::filesystem::path path;
    ~server_test_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline const std::filesystem::path &server_test_home()
{
    static const server_test_dir home = [] {
        std::filesystem::path h =
            std::filesystem::temp_directory_path() /
            ("kessrun_server_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(h / "Kessrun" / "outgoing");
        setenv("XDG_DATA_HOME", h.c_str(), 1);
        return server_test_dir{h};
    }();
    return home.path;
}

// Port k (0..7) of this test program.
inline int server_test_port(int k)
{
    return 20000 + int(getpid() % 2000) * 8 + k;
}
