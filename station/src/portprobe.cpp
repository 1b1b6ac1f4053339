/*
 * Turns the error number serialdoctor reports for a device path into a translated sentence for the
 * user, with the system's own wording for unlisted errors.
 */
#include "station/portprobe.h"

#include "serialdoctor.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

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
    case ENOTTY:
        return QCoreApplication::translate("SendReader", "不是串口");
    case EBUSY:
    // A non-blocking flock held elsewhere fails with this, not EBUSY.
    case EWOULDBLOCK:
        return QCoreApplication::translate("SendReader", "已被另一个程序占用（先关掉那个程序）");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

QString devicePathProblem(const QString &device)
{
    const int err = serialdoctor::portOpenError(device.toLocal8Bit().toStdString());
    // Zero becomes an empty string, so callers test isEmpty().
    return err ? openErrorText(err) : QString();
}
