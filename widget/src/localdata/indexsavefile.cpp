#include "indexsavefile.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

IndexSaveFile::IndexSaveFile(const QString& path)
    : m_file(path)
{
}

IndexSaveFile::~IndexSaveFile()
{
    cancel();
}

bool IndexSaveFile::open()
{
    if (!m_file.open(QIODevice::WriteOnly))
        return fail(m_file.errorString());
    m_open = true;
    return true;
}

void IndexSaveFile::cancel()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_error.isEmpty() && m_file.error() != QFileDevice::NoError)
        m_error = m_file.errorString();  // a write that failed before commit()
    m_file.cancelWriting();
    m_file.commit();  // refused after cancelWriting(): the new file is removed, the old one stays
}

bool IndexSaveFile::fail(const QString& error)
{
    m_error = error.isEmpty() ? QStringLiteral("unknown error") : error;
    cancel();
    return false;
}

bool IndexSaveFile::commit()
{
    if (!m_open)
        return fail(m_error.isEmpty() ? QStringLiteral("not open") : m_error);
    if (m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString());
    // The buffered tail goes out here, where its failure is seen.
    if (!m_file.flush())
        return fail(m_file.errorString());
    const int fd = m_file.handle();
    // Blocks a file system allocates late, or a quota, fail only when the data reaches the disk.
    if (fd < 0 || ::fdatasync(fd) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (qint64(st.st_size) != m_file.pos())
        return fail(QStringLiteral("%1 of %2 bytes written").arg(qint64(st.st_size)).arg(m_file.pos()));
    m_open = false;
    if (!m_file.commit()) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}
