// A file that a run writes and that appears under its name only whole: it
// is written under a hidden temporary name in the same folder and renamed
// onto its name when the run is done, so that an interrupted, failed or
// refused run never leaves half a file, nor replaces a file that was there.
#pragma once

#include <string>

namespace host {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file in the folder of path (of the file it links
    // to, for a symbolic link). A name that exists as something other than
    // a regular file (a device such as /dev/null, a FIFO), and a name under
    // /dev or /proc, are written in place: there is nothing to replace.
    // False with the reason (strerror) when the file cannot be made.
    bool create(const std::string& path, std::string& error);

    const std::string& name() const { return name_; }
    // Where the writer writes: the temporary file, or the name itself.
    const std::string& writePath() const { return inPlace_ ? name_ : temporary_; }

    // Renames the temporary file onto the name; false with the reason.
    bool commit(std::string& error);
    // Removes the temporary file; what the name held before stays.
    void discard();

private:
    std::string name_;
    std::string target_;  // the file that the name stands for
    std::string temporary_;
    bool inPlace_ = false;
    bool open_ = false;
};

// Writes all of the bytes to the descriptor; false with errno set.
bool writeAll(int fd, const char* data, size_t size);

}  // namespace host
