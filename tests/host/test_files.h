// Whole files written and read back by the host's tests, and a file system
// of a test's own.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes all of bytes to fd; false once the reader has gone.
inline bool write_all(int fd, const uint8_t* bytes, size_t n) {
    for (size_t done = 0; done < n;) {
        const ssize_t put = write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

inline bool path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A tmpfs mounted on a folder of the test's while it lives, where the process
// may mount one (as root), so that the scratch folder it stands in can go
// however the test ends.
class Mounted_Tmpfs {
public:
    Mounted_Tmpfs(const std::string& folder, unsigned long flags, const std::string& options)
        : folder_(folder),
          mounted_(geteuid() == 0 && mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0) {}
    ~Mounted_Tmpfs() { unmount(); }
    Mounted_Tmpfs(const Mounted_Tmpfs&) = delete;
    Mounted_Tmpfs& operator=(const Mounted_Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    void unmount() {
        if (mounted_) umount(folder_.c_str());
        mounted_ = false;
    }

private:
    std::string folder_;
    bool mounted_;
};
