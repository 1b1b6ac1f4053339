#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A fresh working directory for a case, with its config.ini; QSettings caches files by path, so a new path also
// means a freshly read file. The former working directory comes back at the end.
class WorkDir
{
public:
    WorkDir()
        : m_old(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
    }
    ~WorkDir() { QDir::setCurrent(m_old); }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // `text` == null: no config.ini at all.
    void writeConfig(const QString &text)
    {
        if (!text.isNull())
            writeConfig(text.toUtf8());
    }
    void writeConfig(const QByteArray &bytes)
    {
        if (bytes.isNull())
            return;
        QFile file(m_dir.filePath(QStringLiteral("config.ini")));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    QString configText() const
    {
        QFile file(m_dir.filePath(QStringLiteral("config.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString m_old;
    QTemporaryDir m_dir;
};
