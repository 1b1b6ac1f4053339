/*
 * Opens a file by name only after the system has confirmed what was opened. On Unix the descriptor
 * is opened first, then examined with fstat() and handed to the QFile, so the checks and the later
 * reads concern the same file even if the path changes meanwhile. Elsewhere QFile opens the path
 * directly and `readers` has no effect.
 */
#include "config/regularfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool openRegularFile(QFile &file, const QString &path, FileReaders readers, QString *error)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK: an open of a FIFO with no writer returns at once instead of waiting for one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(error, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(error, QCoreApplication::translate("RegularFile", "%1 不是普通文件").arg(path));
    }
    // Any permission bit for group or others is enough: mode 0640 leaves 040 under the mask and is
    // refused, 0600 leaves nothing.
    if (readers == FileReaders::OwnerOnly && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return fail(error, QCoreApplication::translate("RegularFile", "%1 其他用户也能读写（权限 %2）：请执行 chmod 600 %1")
                               .arg(path, QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))));
    }
    // Reads of a regular file never block; the flag goes so that nothing else sees it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // From here the QFile owns the descriptor and closes it; if open() fails, it is still ours to
    // close. The file is opened by number, so its fileName() is not set.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(error, file.errorString());
    }
    return true;
#else
    (void)readers;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, file.errorString());
    return true;
#endif
}

bool isRegularFile(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
#else
    return QFileInfo(path).isFile();
#endif
}
