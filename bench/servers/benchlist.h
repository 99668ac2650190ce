// Server lists and the folder the benchmark client runs in.
#pragma once

#include <QString>
#include <QTemporaryDir>

// A "proxys.xml" text of `count` servers shaped like an operator's list:
// a dozen countries with their flags, every field the client reads, at
// 127.<n>.<n>.<n> (all loopback, so a probe pass can be answered) and one
// port. Every `hideEvery`th server is hidden (none for 0).
QString BenchServerList(int count, quint16 port, int hideEvery = 50);

// A working folder like the installation folder: the program's pictures and
// style sheet (linked from `runtimeDir`) and a dozen flag pictures in
// "data/config/".
class BenchFolder {
public:
    explicit BenchFolder(const QString& runtimeDir);
    bool isValid() const { return valid_; }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    bool valid_ = false;
};

// Resident memory of this process in MB (VmRSS).
double ResidentMegabytes();
