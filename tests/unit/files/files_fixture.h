// The fixture the file-area tests share: the messages fixture's node and console, with areas
// made under the temporary root, the dirs file written, files given set times, and the
// process's working directory put back after every test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "config/text.h"
#include "core/dates.h"
#include "files/areas.h"
#include "messages_fixture.h"
#include "system/platform/files.h"

namespace kestle::testing {

class files_fixture : public messages_fixture {
  protected:
    files_fixture() : start_(std::filesystem::current_path()) {
        t.log_in("bob");
        std::filesystem::create_directories(t.root() / "areas");
    }
    ~files_fixture() override { std::filesystem::current_path(start_); }

    // A directory under areas/, made when missing.
    std::string area(const std::string& name) {
        std::filesystem::path p = t.root() / "areas" / name;
        std::filesystem::create_directories(p);
        return p.string();
    }
    // A file in an area with its modification time (a program-clock date, midnight UTC).
    std::string file_in(const std::string& area_name, const std::string& name,
                        std::string_view text, int year = 2026, int month = 3, int day = 1) {
        std::string p = area(area_name) + "/" + name;
        write_file(p, text);
        set_time(p, year, month, day);
        return p;
    }
    void set_time(const std::string& p, int year, int month, int day) {
        std::int64_t when = core::clock_from_fields(n().cfg, year, month - 1, day, 0, 0, 0);
        struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    }
    // The dirs file, read again at the next use; ROOT stands for the temporary root.
    void dirs(std::string text) {
        for (std::size_t at = text.find("ROOT"); at != std::string::npos;
             at = text.find("ROOT", at))
            text.replace(at, 4, t.root().string());
        write_file(t.root() / "kestle/system/dirs", text);
        n().files.areas_loaded = false;
    }
    void caller(int level, int priv = 0, std::string groups = "") {
        auto& u = *n().call.current_user;
        u.access_level = static_cast<std::int8_t>(level);
        u.privilege = static_cast<std::int8_t>(priv);
        u.groups = std::move(groups);
        n().call.privilege = priv;
    }
    std::string cwd() { return platform::current_directory(); }
    std::string events_log() { return read_file(t.root() / "kestle/admin/events"); }

  private:
    std::filesystem::path start_;
};

}  // namespace kestle::testing
