// Where orvel-export writes the movie. The exporter writes a new temporary
// file beside the output, which is renamed over the output only once the
// export has succeeded: a file that was at the output path keeps its bytes
// through a refusal, a failure or a cancel.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Standard input, output and error as the process received them. Any of them
// that was closed is opened on /dev/null, so that no file the tool opens
// later takes descriptor 0, 1 or 2. Call before anything else is opened.
struct Standard_Streams {
    bool closed[3] = {};
    bool known[3] = {};
    struct stat status[3] = {};
};
Standard_Streams take_standard_streams();

// Why a movie cannot be written at path, or an empty text: "-", a path that
// exists and is not a regular file, standard output or error (standard
// input too where an input is "-"), the same file (device and inode, so
// through links too) as one of the inputs, given as (option, path) pairs, a
// name longer than its folder takes, a symbolic link to a file in a folder
// that does not exist, or links that cannot be followed to a file (a loop).
std::string output_refusal(const std::string& path, const Standard_Streams& streams,
                           const std::vector<std::pair<std::string, std::string>>& inputs);

class Output_File {
public:
    // Opens the folder of the file the output path names (through symbolic
    // links, to a file that need not exist yet). Nothing is created there
    // until create().
    explicit Output_File(const std::string& path);
    // Removes the temporary file unless it was renamed over the output.
    ~Output_File();
    Output_File(const Output_File&) = delete;
    Output_File& operator=(const Output_File&) = delete;

    // Creates the temporary file (exclusively, with the permissions a new
    // output gets) in that folder. Throws std::runtime_error, naming the
    // output path, when it cannot: the folder cannot be opened or written,
    // or the temporary path would be longer than max_units UTF-16 units.
    void create(size_t max_units);
    // Why even the short temporary name would make a path longer than
    // max_units UTF-16 units, or an empty text.
    std::string path_refusal(size_t max_units) const;
    // Throws, as create() does, when no new file can be made in the folder,
    // and makes nothing there: for a file of the tool's own in the folder
    // (a stream's sound saved as it arrives), whose failure is then said as
    // the movie's would be.
    void check_folder() const;

    const std::string& path() const { return path_; }
    // The output's folder as a message names it.
    std::string folder_text() const;
    // The output's folder, opened once: the temporary file is made, renamed
    // and removed relative to it, wherever the folder is moved meanwhile.
    // -1 when it could not be opened.
    int folder_fd() const { return folder_fd_; }
    // The temporary file as the exporter opens it, and its name in the folder.
    const std::string& temporary_path() const { return temporary_; }
    const std::string& temporary_name() const { return temporary_name_; }
    // Renames the temporary file over the output, which it replaces with
    // that file's permission bits and, where the process may set it, its
    // group; throws std::runtime_error when it cannot (the temporary file is
    // then removed).
    void commit();
    // Removes the temporary file now unless it was renamed over the output.
    void discard();

private:
    std::runtime_error cannot_make(int error) const;

    std::string path_;    // as the user gave it
    std::string folder_;  // of the file it names, with its '/', or empty for the current folder
    std::string name_;    // of the file it names, in folder_
    int folder_fd_ = -1;
    int folder_errno_ = 0;
    std::string temporary_;       // folder_ + temporary_name_
    std::string temporary_name_;  // empty until created
    int temporary_fd_ = -1;       // the temporary file as it was made, until it is renamed or removed
    bool committed_ = false;
};
