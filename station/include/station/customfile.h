#pragma once

#include "journal/journal.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

class EpcListModel;
class QIODevice;

// A custom sequence file (自定义序列) as the station and tagwriter take it: one EPC a
// line, 24 hex digits in either letter case (stored in upper case), an LF or CRLF at
// the end of each, blank lines only at the end; no EPC twice; at least one and at
// most MaxListRows lines. Read as a stream: memory grows with the list, not with the
// file, and a line longer than an EPC is refused at its first bytes past one.
struct CustomFile
{
    Q_DECLARE_TR_FUNCTIONS(CustomFile)

public:
    std::unique_ptr<EpcListModel> list; // null when refused
    ListIdentity identity;              // the file's name and the SHA-256 of its bytes
    QString error;                      // why the file was refused, in the window's language

    // `device` open for reading; `fileName` names the file in messages and the identity.
    static CustomFile read(QIODevice *device, const QString &fileName);
    // Opens and reads `path`.
    static CustomFile read(const QString &path);
};
