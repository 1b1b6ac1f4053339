/*
 * Opens a serial device, tries its lock and closes it again, turning the errno of the failed step
 * into the operator's text.
 */
#include "portprobe.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString openErrorText(int err)
{
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QCoreApplication::translate("SendReader", "没有这个设备（读写器接上了吗？）");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate(
            "SendReader", "没有权限打开（把用户加入 dialout 组：sudo usermod -aG dialout $USER，然后重新登录）");
    case EBUSY:
    case EWOULDBLOCK:
        return QCoreApplication::translate("SendReader", "已被另一个程序占用（先关掉那个程序）");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

QString devicePathProblem(const QString &device)
{
    const QByteArray path = device.toLocal8Bit();
    // O_NONBLOCK keeps open() from waiting for a carrier signal, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return openErrorText(errno);
    // The library takes this lock on every port it opens: another holder is another open of the port.
    int err = 0;
    // A held lock fails at once with EWOULDBLOCK; errno is copied before close() can change it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        err = errno;
    else
        flock(fd, LOCK_UN);
    ::close(fd);
    return err ? openErrorText(err) : QString();
}
