#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>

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

constexpr size_t kTagLength = 6;

// kTagLength letters or digits, different for every call.
std::string random_tag() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned counter = 0;
    unsigned char bytes[kTagLength] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        const unsigned mix = unsigned(getpid()) * 2654435761u + ++counter * 40503u;
        for (size_t i = 0; i < kTagLength; ++i) bytes[i] = uint8_t(mix >> (i * 5));
    }
    std::string tag;
    for (unsigned char b : bytes) tag += alphabet[b % (sizeof alphabet - 1)];
    return tag;
}

// The temporary name where the output's own would be too long.
std::string short_temporary_name(const std::string& tag) { return ".orvel-" + tag; }

size_t utf16_units(const std::string& text) {
    std::u16string units;
    return utf8_to_utf16(text.data(), text.size(), units) ? units.size() : SIZE_MAX;
}

// The file a path names: the path itself, or the end of its chain of
// symbolic links, which need not exist. A link's relative contents are
// taken from the link's own folder, as the kernel takes them.
std::string named_file(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char contents[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), contents, sizeof contents);
        if (n <= 0 || size_t(n) >= sizeof contents) return at;
        std::string next(contents, size_t(n));
        const size_t slash = at.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = at.substr(0, slash + 1) + next;
        at = next;
    }
    return at;
}

// A path's folder with its '/' (empty for the current folder) and its name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The folder as a message names it.
std::string folder_name(const std::string& folder) {
    if (folder.empty()) return "the current directory";
    return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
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
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ELOOP) return "the output " + path + " cannot be followed to a file: " + strerror(ELOOP);
        // A new file: creating it says why it cannot be made, unless a link
        // leads to a folder that is not there or the name is too long.
        const std::string target = named_file(path);
        const auto [folder, name] = split_path(target);
        const char* const folder_path = folder.empty() ? "." : folder.c_str();
        struct stat in;
        if (target != path && (stat(folder_path, &in) != 0 || !S_ISDIR(in.st_mode)))
            return "the output " + path + " is a symbolic link to " + target + ", in a folder that does not exist";
        const long name_max = pathconf(folder_path, _PC_NAME_MAX);
        if (name_max > 0 && name.size() > size_t(name_max))
            return "the output's name " + name + " is " + std::to_string(name.size()) + " bytes long; " +
                   folder_name(folder) + " takes names of at most " + std::to_string(name_max);
        return "";
    }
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

Output_File::Output_File(const std::string& path) : path_(path) {
    // Through a symbolic link the movie becomes the file the link names, and
    // the link stays.
    std::tie(folder_, name_) = split_path(named_file(path));
    folder_fd_ = open(folder_.empty() ? "." : folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) folder_errno_ = errno;
}

std::runtime_error Output_File::cannot_make(int error) const {
    return std::runtime_error("cannot write the movie " + path_ + ": no new file can be made in " +
                              folder_name(folder_) + ": " + strerror(error));
}

void Output_File::check_folder() const {
    if (folder_fd_ < 0) throw cannot_make(folder_errno_);
    // A file without a name goes with its descriptor; where the file system
    // makes none, the folder's permissions (and a read-only mount) say.
    const int fd = openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return;
    }
    if ((errno != EOPNOTSUPP && errno != EISDIR) || faccessat(folder_fd_, ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw cannot_make(errno);
}

void Output_File::create(size_t max_units) {
    if (folder_fd_ < 0) throw cannot_make(folder_errno_);
    const long name_max = fpathconf(folder_fd_, _PC_NAME_MAX);
    const size_t most_bytes = name_max > 0 ? size_t(name_max) : NAME_MAX;
    const std::string refusal = path_refusal(max_units);
    if (!refusal.empty()) throw std::runtime_error(refusal);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tag = random_tag();
        // The output's own name shows what the file is for; a shorter one
        // serves where that would pass the folder's name limit or make the
        // path too long for the exporter.
        std::string name = "." + name_ + ".partial-" + tag;
        if (name.size() > most_bytes || utf16_units(folder_ + name) > max_units) name = short_temporary_name(tag);
        const int fd = openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_fd_ = fd;
            temporary_name_ = name;
            temporary_ = folder_ + name;
            return;
        }
        if (errno != EEXIST) throw cannot_make(errno);
    }
    throw std::runtime_error("cannot write the movie " + path_ + ": no free temporary name beside it");
}

std::string Output_File::path_refusal(size_t max_units) const {
    const std::string shortest = folder_ + short_temporary_name(std::string(kTagLength, 'X'));
    if (utf16_units(shortest) <= max_units) return "";
    return "the movie " + path_ + " is written under a temporary name beside it, which would be " +
           std::to_string(utf16_units(shortest)) + " UTF-16 units long; the exporter takes paths of at most " +
           std::to_string(max_units);
}

std::string Output_File::folder_text() const { return folder_name(folder_); }

Output_File::~Output_File() {
    discard();
    if (folder_fd_ >= 0) close(folder_fd_);
}

void Output_File::discard() {
    if (!temporary_name_.empty() && !committed_) unlinkat(folder_fd_, temporary_name_.c_str(), 0);
    temporary_name_.clear();
    if (temporary_fd_ >= 0) close(temporary_fd_);
    temporary_fd_ = -1;
}

void Output_File::commit() {
    // The movie takes the permission bits of the file it replaces, and its
    // group where the process may set it (else it keeps its own), as the
    // shell's '>' keeps them. They are set through the descriptor the file
    // was made with, so that they reach no other file, whatever the name
    // leads to by now. Set-user-ID, set-group-ID and sticky bits are not
    // carried over.
    struct stat replaced;
    if (fstatat(folder_fd_, name_.c_str(), &replaced, 0) == 0 && S_ISREG(replaced.st_mode)) {
        // Refused for a group the process is not in: the movie keeps its own.
        (void)!fchown(temporary_fd_, uid_t(-1), replaced.st_gid);
        if (fchmod(temporary_fd_, replaced.st_mode & 0777) != 0)
            throw std::runtime_error("cannot give the movie the permissions of " + path_ +
                                     ", which it would replace: " + strerror(errno));
    }
    if (renameat(folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str()) != 0)
        throw std::runtime_error("cannot put the movie in place at " + path_ + ": " + strerror(errno));
    committed_ = true;
    close(temporary_fd_);
    temporary_fd_ = -1;
}
