// Where orvel-export writes the movie. The exporter writes a new temporary
// file beside the output, which is renamed over the output only once the
// export has succeeded: a file that was at the output path keeps its bytes
// through a refusal, a failure or a cancel.
#pragma once

#include <sys/stat.h>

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
// exists and is not a regular file, one of the standard streams, or the same
// file (device and inode, so through links too) as one of the inputs, given
// as (option, path) pairs.
std::string output_refusal(const std::string& path, const Standard_Streams& streams,
                           const std::vector<std::pair<std::string, std::string>>& inputs);

class Output_File {
public:
    // Creates the temporary file (exclusively, with the permissions a new
    // output gets) in the directory of the file the output path names.
    // Throws std::runtime_error, naming the output path, when it cannot; and
    // when the temporary path would be longer than max_units UTF-16 units.
    Output_File(const std::string& path, size_t max_units);
    // Removes the temporary file unless it was renamed over the output.
    ~Output_File();
    Output_File(const Output_File&) = delete;
    Output_File& operator=(const Output_File&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temporary_path() const { return temporary_; }
    // Renames the temporary file over the output; throws std::runtime_error
    // when it cannot (the temporary file is then removed).
    void commit();

private:
    std::string path_;       // as the user gave it
    std::string target_;     // the file it names (a symbolic link resolved)
    std::string temporary_;  // beside target_
    bool committed_ = false;
};
