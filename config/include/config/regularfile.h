#pragma once

#include <QString>

class QFile;

// Files the station is given by name (config.ini, custom files, token files) are opened only when they are
// regular files, and without blocking: a FIFO would hang the open for ever, a device feed endless bytes.
enum class FileReaders
{
    Anyone,
    // A secret: refused when its group or others may read or write it.
    OwnerOnly,
};

// Opens `path` read-only into `file` (a link to a regular file is followed). False, with the reason in the
// station's language in `error`, when it cannot be opened, is not a regular file or, for OwnerOnly, is open to
// others.
bool openRegularFile(QFile &file, const QString &path, FileReaders readers, QString *error);

// True for a regular file, or a link to one; a missing path is not.
bool isRegularFile(const QString &path);
