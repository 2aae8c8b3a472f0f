#pragma once

// Memory, CPU time and command lines of a process and every process below it (the web
// engine's zygote, renderer and utility processes), read from /proc.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

struct ProcessTreeMemory {
    qint64 rssKb = 0;
    qint64 pssKb = 0;
    // The PSS of anonymous memory (heaps): unlike the libraries' share, it does not depend on
    // what else runs on the machine.
    qint64 pssAnonKb = 0;
    int processes = 0;

    double rssMb() const { return double(rssKb) / 1024; }
    double pssMb() const { return double(pssKb) / 1024; }
    double pssAnonMb() const { return double(pssAnonKb) / 1024; }
};

namespace ProcessTree {

// The number after "<name>:" in a /proc text such as status or smaps_rollup (kB there), 0 when missing.
inline qint64 fieldValue(const QByteArray& text, const QByteArray& name)
{
    qsizetype at = text.startsWith(name + ":") ? 0 : text.indexOf("\n" + name + ":");
    if (at < 0)
        return 0;
    if (text.at(at) == '\n')
        ++at;
    const qsizetype start = at + name.size() + 1;
    const qsizetype end = text.indexOf('\n', start);
    return text.mid(start, end < 0 ? -1 : end - start).trimmed().split(' ').value(0).toLongLong();
}

// The command line of process `pid`, one entry per argument (empty when it is gone).
inline QList<QByteArray> commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> args = file.readAll().split('\0');
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// `root` and its descendants, `root` first; empty when `root` is gone.
inline QList<qint64> members(qint64 root)
{
    if (!QFile::exists(QStringLiteral("/proc/%1").arg(root)))
        return {};
    QList<qint64> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            if (!isPid || tree.contains(pid))
                continue;
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (status.open(QIODevice::ReadOnly) && tree.contains(fieldValue(status.readAll(), "PPid"))) {
                tree.append(pid);
                grew = true;
            }
        }
    }
    return tree;
}

// One process on its own.
inline ProcessTreeMemory ownMemory(qint64 pid)
{
    ProcessTreeMemory memory;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        const QByteArray text = rollup.readAll();
        memory.rssKb = fieldValue(text, "Rss");
        memory.pssKb = fieldValue(text, "Pss");
        memory.pssAnonKb = fieldValue(text, "Pss_Anon");
        memory.processes = 1;
    }
    return memory;
}

inline ProcessTreeMemory memory(qint64 root)
{
    ProcessTreeMemory memory;
    for (const qint64 pid : members(root)) {
        const ProcessTreeMemory own = ownMemory(pid);
        memory.rssKb += own.rssKb;
        memory.pssKb += own.pssKb;
        memory.pssAnonKb += own.pssAnonKb;
        memory.processes += own.processes;
    }
    return memory;
}

// User and system CPU time of the tree so far, in clock ticks.
inline qint64 cpuTicks(qint64 root)
{
    qint64 ticks = 0;
    for (const qint64 pid : members(root)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Fields after the command name (which may hold spaces), from the state on.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        ticks += fields.value(11).toLongLong() + fields.value(12).toLongLong();  // utime, stime
    }
    return ticks;
}

}  // namespace ProcessTree
