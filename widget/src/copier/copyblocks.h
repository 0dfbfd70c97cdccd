#pragma once

#include <QtGlobal>

#include <vector>

class QFile;
class QString;

// The copier's reads and writes of one file, a block at a time, on file descriptors.
namespace copyblocks {

// Large enough that the per-block lock and system calls vanish against the copy, small enough that a
// block takes a few milliseconds and a cancel is seen promptly.
constexpr qint64 kBlockSize = 1 << 20;

// How long a wait for a pipe's next bytes lasts before the cancel flags are looked at again.
constexpr int kReadableWaitMs = 50;

enum class BlockResult { Copied, End, ReadFailed, WriteFailed, KernelCopyUnsupported, NotReady };

// A source that is no regular file (a pipe, a device) is read only once it has bytes or its writer has
// gone, so that a silent writer never holds the worker past a cancel.
enum class Readiness { Ready, NotYet, Failed };

// One block in the kernel, without passing the bytes through user space.
BlockResult kernelCopyBlock(int in, int out, qint64& copied);
Readiness waitReadable(int in);
BlockResult bufferCopyBlock(int in, int out, std::vector<char>& buffer, qint64& copied);
bool isRegularFile(int fd);
// Without blocking: a pipe that no one writes to would hold open() until a writer came, past every cancel
// and the copier's destruction (the program's quit). A folder is refused as before.
bool openSource(QFile& in, const QString& path);

}  // namespace copyblocks
