// kestle-setup: what a sysop runs to start a system. It installs the bundled sample tree and
// creates an empty account database; it never overwrites a file that is already there.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t record_size = 1024;  // one user record of the password file
constexpr std::size_t node_size = 162;     // one node of the index

// The directories of a system tree, made when missing.
constexpr const char* layout[] = {"kestle/admin", "kestle/system", "kestle/text", "kestle/menus",
                                  "kestle/words", "kestle/help",   "kestle/info", "kestle/extern",
                                  "kestle/vote",  "kestle/bin",    "user",        "spool",
                                  "spool/outbox"};

int usage() {
    std::fprintf(stderr,
                 "usage: kestle-setup database <kestle-directory>\n"
                 "       kestle-setup sample <sample-directory> <target-directory>\n");
    return 2;
}

bool write_new_file(const fs::path& path, std::size_t zero_bytes) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::printf("kept %s (already there)\n", path.c_str());
        return true;
    }
    std::ofstream out(path, std::ios::binary);
    std::string zeros(zero_bytes, '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "kestle-setup: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::printf("made %s\n", path.c_str());
    return true;
}

// An empty database: a password file of one reserved record and an index of one empty root.
int make_database(const fs::path& kestle_dir) {
    std::error_code ec;
    fs::create_directories(kestle_dir / "admin", ec);
    if (ec) {
        std::fprintf(stderr, "kestle-setup: cannot make %s: %s\n", (kestle_dir / "admin").c_str(),
                     ec.message().c_str());
        return 1;
    }
    bool ok = write_new_file(kestle_dir / "admin" / "password", record_size) &&
              write_new_file(kestle_dir / "admin" / "index", node_size);
    return ok ? 0 : 1;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the sample tree; "@ROOT@" in any file becomes the target's absolute path.
int install_sample(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_directory(from, ec)) {
        std::fprintf(stderr, "kestle-setup: %s is not a sample directory\n", from.c_str());
        return 1;
    }
    fs::create_directories(to, ec);
    fs::path root = fs::absolute(to, ec).lexically_normal();
    std::string root_text = root.string();
    if (!root_text.empty() && root_text.back() == '/') root_text.pop_back();
    for (const char* dir : layout)
        fs::create_directories(root / dir, ec);

    for (auto it = fs::recursive_directory_iterator(from, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path rel = fs::relative(it->path(), from, ec);
        fs::path target = root / rel;
        if (it->is_directory()) {
            fs::create_directories(target, ec);
            continue;
        }
        if (rel.filename() == ".keep" || fs::exists(target)) continue;
        std::string text = read_all(it->path());
        for (std::size_t at = text.find("@ROOT@"); at != std::string::npos;
             at = text.find("@ROOT@", at + root_text.size()))
            text.replace(at, 6, root_text);
        std::ofstream out(target, std::ios::binary);
        out << text;
        if (!out) {
            std::fprintf(stderr, "kestle-setup: cannot write %s\n", target.c_str());
            return 1;
        }
    }
    if (ec) {
        std::fprintf(stderr, "kestle-setup: reading %s: %s\n", from.c_str(), ec.message().c_str());
        return 1;
    }
    return make_database(root / "kestle");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string verb = argv[1];
    if (verb == "database" && argc == 3) return make_database(argv[2]);
    if (verb == "sample" && argc == 4) return install_sample(argv[2], argv[3]);
    return usage();
}
