/*
 * Writes output under a temporary name and renames it onto the target. A successful create is
 * followed by writing to writePath and then by commit; discard, also run by the destructor,
 * removes a temporary file that was not committed. Names written in place pass through the same
 * calls, but commit and discard do nothing for them.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace host {

namespace {

// The permissions a file made with open(..., 0666) would get; mkstemp
// makes its file for the owner alone.
mode_t creationMode() {
    // The mask can be read only by setting it, so it is cleared and put back at once, and the
    // result is kept for later calls. A mask of 022 gives 0644.
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

// A folder's name keeps its length limit with the temporary file's dot and
// suffix around the name.
constexpr size_t MaxNameInTemporary = 200;

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& path, std::string& error) {
    // An object used again first drops the uncommitted temporary file of its earlier name.
    discard();
    name_ = path;
    target_ = path;
    inPlace_ = false;
    // The host's own names of devices and descriptors (/dev/stdout,
    // /proc/self/fd/3) stand for what they name now, not for a file to replace.
    if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) {
        inPlace_ = true;
        return true;
    }
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            error = std::strerror(EISDIR);
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            inPlace_ = true;
            return true;
        }
        struct stat link;
        // A rename onto a symbolic link would replace the link itself, so the target becomes the
        // file it leads to.
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
        }
    }
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // The temporary name is cut short and would hide a base name that is too long until the
    // rename, so the length is checked here, before the run.
    const long maxName = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (base.size() > size_t(maxName > 0 ? maxName : NAME_MAX)) {
        error = std::strerror(ENAMETOOLONG);
        return false;
    }
    std::string pattern = folder + "." + base.substr(0, MaxNameInTemporary) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The call writes the chosen suffix into the buffer, which therefore has to be writable and
    // end in a zero byte.
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    temporary_ = buffer.data();
    // This flag says that a temporary file awaits commit or discard, not that a descriptor is
    // open; it is set before the next step so that discard works if that fails.
    open_ = true;
    if (fchmod(fd, creationMode()) != 0 || close(fd) != 0) {
        error = std::strerror(errno);
        discard();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (inPlace_ || !open_) return true;
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        // The error text is taken before discard, whose unlink may change errno.
        error = std::strerror(errno);
        discard();
        return false;
    }
    open_ = false;
    return true;
}

void OutputFile::discard() {
    if (!open_) return;
    unlink(temporary_.c_str());
    open_ = false;
}

bool writeAll(int fd, const char* data, size_t size) {
    // One write may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

}  // namespace host
