#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Stands in for the browser: records each address the app asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Writes `bytes` bytes to `path`, making its folders; returns the space the file takes on disk.
// A file that cannot be written fails the test (and gives -1).
inline qint64 writeTestFile(const QString& path, int bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return -1;
    }
    file.write(QByteArray(bytes, 'x'));
    file.close();
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return qint64(st.st_blocks) * 512;
}
