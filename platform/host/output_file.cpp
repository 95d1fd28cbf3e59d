#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "unicode_text.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Six letters or digits, different for every call.
std::string random_tag() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned counter = 0;
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        const unsigned mix = unsigned(getpid()) * 2654435761u + ++counter * 40503u;
        for (int i = 0; i < 6; ++i) bytes[i] = uint8_t(mix >> (i * 5));
    }
    std::string tag;
    for (unsigned char b : bytes) tag += alphabet[b % (sizeof alphabet - 1)];
    return tag;
}

size_t utf16_units(const std::string& text) {
    std::u16string units;
    return utf8_to_utf16(text.data(), text.size(), units) ? units.size() : SIZE_MAX;
}

}  // namespace

Standard_Streams take_standard_streams() {
    Standard_Streams streams;
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            streams.closed[fd] = true;
            // The lowest free descriptor: this one, as those below are open.
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
        streams.known[fd] = !streams.closed[fd] && fstat(fd, &streams.status[fd]) == 0;
    }
    return streams;
}

std::string output_refusal(const std::string& path, const Standard_Streams& streams,
                           const std::vector<std::pair<std::string, std::string>>& inputs) {
    if (path == "-")
        return "the output '-' would be standard output, and a movie is written to a file it can seek in: give "
               "a file name";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "";  // a new file; creating it says why it cannot be
    if (!S_ISREG(st.st_mode))
        return "the output " + path + " is " + kind_of(st.st_mode) + ", and a movie needs a regular file";
    bool reads_standard_input = false;
    for (const auto& [option, input] : inputs) {
        if (input == "-") {
            reads_standard_input = true;
            continue;
        }
        struct stat in;
        if (stat(input.c_str(), &in) == 0 && same_file(in, st))
            return "the output " + path + " is the same file as the " + option + " input " + input +
                   ", which the export would destroy";
    }
    static const char* const names[3] = {"standard input", "standard output", "standard error"};
    for (int fd = reads_standard_input ? 0 : 1; fd < 3; ++fd)
        if (streams.known[fd] && same_file(streams.status[fd], st))
            return "the output " + path + " is the tool's " + names[fd] + ", and a movie needs a file of its own";
    return "";
}

Output_File::Output_File(const std::string& path, size_t max_units) : path_(path), target_(path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The movie replaces the file the link names, and the link stays.
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            target_ = resolved;
            free(resolved);
        }
    }
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string name = target_.substr(slash == std::string::npos ? 0 : slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tag = random_tag();
        // The output's own name shows what the file is for; a shorter one
        // serves where that would make the path too long for the exporter.
        std::string candidate = folder + "." + name + ".partial-" + tag;
        if (utf16_units(candidate) > max_units) candidate = folder + ".orvel-" + tag;
        if (utf16_units(candidate) > max_units)
            throw std::runtime_error("the movie " + path + " is written under a temporary name beside it, which "
                                     "would be " + std::to_string(utf16_units(candidate)) +
                                     " UTF-16 units long; the exporter takes paths of at most " +
                                     std::to_string(max_units));
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            temporary_ = candidate;
            return;
        }
        if (errno != EEXIST)
            throw std::runtime_error("cannot write the movie " + path + ": no new file can be made in " +
                                     (folder.empty()      ? std::string("the current directory")
                                      : folder.size() > 1 ? folder.substr(0, folder.size() - 1)
                                                          : folder) +
                                     ": " + strerror(errno));
    }
    throw std::runtime_error("cannot write the movie " + path + ": no free temporary name beside it");
}

Output_File::~Output_File() {
    if (!committed_) unlink(temporary_.c_str());
}

void Output_File::commit() {
    if (rename(temporary_.c_str(), target_.c_str()) != 0)
        throw std::runtime_error("cannot put the movie in place at " + path_ + ": " + strerror(errno));
    committed_ = true;
}
