/*
 * Does one block of a file copy on raw descriptors. kernelCopyBlock moves up to kBlockSize bytes
 * inside the kernel and reports KernelCopyUnsupported for descriptor pairs it cannot handle.
 * bufferCopyBlock reads into a caller-owned buffer and writes all of it out. waitReadable polls a
 * source for at most kReadableWaitMs. openSource opens without blocking and hands the descriptor
 * to a QFile.
 */
#include "copyblocks.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace copyblocks {

BlockResult kernelCopyBlock(int in, int out, qint64& copied)
{
    for (;;) {
        // With null offsets both descriptors' own file positions advance, so each call continues
        // where the last one ended.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(kBlockSize), 0);
        if (n > 0) {
            copied = n;
            return BlockResult::Copied;
        }
        if (n == 0)
            return BlockResult::End;
        // Errors meaning this descriptor pair cannot be copied in the kernel come first; space,
        // quota, size and permission errors are charged to the destination; anything else counts
        // as a read failure.
        switch (errno) {
        case EINTR:
            continue;
        case EXDEV:
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP:
        case EBADF:
            return BlockResult::KernelCopyUnsupported;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EPERM:
            return BlockResult::WriteFailed;
        default:
            return BlockResult::ReadFailed;
        }
    }
}

Readiness waitReadable(int in)
{
    pollfd entry{};
    entry.fd = in;
    entry.events = POLLIN;
    const int n = ::poll(&entry, 1, kReadableWaitMs);
    // A timeout or an interrupted wait lets the caller look at its cancel flags and call again.
    if (n == 0 || (n < 0 && errno == EINTR))
        return Readiness::NotYet;
    if (n < 0 || (entry.revents & (POLLERR | POLLNVAL)))
        return Readiness::Failed;
    // This includes POLLHUP, for which the next read returns 0 and so End.
    return Readiness::Ready;  // bytes, or the writer's end
}

BlockResult bufferCopyBlock(int in, int out, std::vector<char>& buffer, qint64& copied)
{
    ssize_t n;
    do
        n = ::read(in, buffer.data(), buffer.size());
    while (n < 0 && errno == EINTR);
    // Only a non-blocking source, like the one openSource opens, gets here when no bytes have come
    // yet.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return BlockResult::NotReady;
    if (n < 0)
        return BlockResult::ReadFailed;
    if (n == 0)
        return BlockResult::End;
    // Short writes are resumed until all n bytes are out; a zero-byte write counts as failure
    // rather than looping forever.
    for (ssize_t written = 0; written < n;) {
        const ssize_t w = ::write(out, buffer.data() + written, size_t(n - written));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return BlockResult::WriteFailed;
        written += w;
    }
    copied = n;
    return BlockResult::Copied;
}

bool isRegularFile(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool openSource(QFile& in, const QString& path)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    // The check uses the opened descriptor, not the path, so it applies to the very file that was
    // opened.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Once open() succeeds, the QFile owns the descriptor and closes it; on failure it was not
    // taken, so it is closed here.
    if (!in.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

}  // namespace copyblocks
