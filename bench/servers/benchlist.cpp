/*
 * Builds the synthetic server-list XML that the benchmark serves, prepares a throwaway working
 * folder shaped like an installation, and reads this process's resident memory. BenchServerList
 * and BenchFolder both draw on the one country table, so every flag named in a list has a picture
 * in the folder. ResidentMegabytes needs only Linux's /proc.
 */
#include "benchlist.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QXmlStreamWriter>

namespace {

// One row of the table: display name, flag picture file name, and the base city name.
struct Country {
    const char* name;
    const char* flag;
    const char* city;
};

const Country kCountries[] = {
    { "United States", "us.png", "New York" },
    { "Germany", "de.png", "Frankfurt" },
    { "Japan", "jp.png", "Tokyo" },
    { "United Kingdom", "gb.png", "London" },
    { "Canada", "ca.png", "Toronto" },
    { "France", "fr.png", "Paris" },
    { "Netherlands", "nl.png", "Amsterdam" },
    { "Singapore", "sg.png", "Singapore" },
    { "Brazil", "br.png", "Sao Paulo" },
    { "Australia", "au.png", "Sydney" },
    { "India", "in.png", "Mumbai" },
    { "South Korea", "kr.png", "Seoul" },
};

} // namespace

QString BenchServerList(int count, quint16 port, int hideEvery)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement("Array");
    for (int i = 0; i < count; ++i) {
        // Cycles through the twelve countries, so server 13 is again the United States.
        const Country& country = kCountries[i % (sizeof kCountries / sizeof kCountries[0])];
        // Spreads the index over the last three octets; i = 300 gives 127.0.1.44.
        const QString ip = QStringLiteral("127.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
        writer.writeStartElement("Element");
        writer.writeTextElement("country", country.name);
        // Numbers each city per round of twelve; i = 300 is country 0, city "New York 26".
        writer.writeTextElement("city", QStringLiteral("%1 %2").arg(country.city).arg(i / 12 + 1));
        writer.writeTextElement("ip", ip);
        writer.writeTextElement("host", QStringLiteral("srv%1.example.net").arg(i));
        writer.writeTextElement("port", QString::number(port));
        writer.writeTextElement("protocol", "socks5");
        writer.writeTextElement("user", QStringLiteral("user%1").arg(i % 97));
        writer.writeTextElement("pass", QStringLiteral("secret%1").arg(i % 89));
        writer.writeTextElement("image", country.flag);
        // Keeps strength between 40 and 100.
        writer.writeTextElement("strength", QString::number(40 + i % 61));
        writer.writeTextElement("tag", QStringLiteral("%1-%2").arg(QString(country.flag).left(2).toUpper()).arg(i));
        // The hideEvery > 0 test skips the modulo for 0; with 50, servers 49, 99, 149 and so on
        // are hidden.
        writer.writeTextElement("hide", hideEvery > 0 && i % hideEvery == hideEvery - 1 ? "1" : "0");
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return text;
}

BenchFolder::BenchFolder(const QString& runtimeDir)
{
    // If the temporary directory could not be made, valid_ stays false.
    if (!dir_.isValid())
        return;
    const QDir root(dir_.path());
    if (!root.mkpath("data/config"))
        return;
    // A failed link is not checked; only mkpath and the flag saves decide validity.
    QFile::link(runtimeDir + "/data/images", root.filePath("data/images"));
    QFile::link(runtimeDir + "/data/common.qss", root.filePath("data/common.qss"));
    QFile::link(runtimeDir + "/data/program.xml", root.filePath("data/program.xml"));
    for (const Country& country : kCountries) {
        QImage flag(64, 40, QImage::Format_ARGB32);
        // Each flag is a plain colour whose hue comes from the hash of its file name.
        flag.fill(QColor::fromHsv(qHash(QString(country.flag)) % 360, 180, 220));
        if (!flag.save(root.filePath(QStringLiteral("data/config/") + country.flag)))
            return;
    }
    valid_ = true;
}

double ResidentMegabytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    // -1 means the status file could not be read or had no VmRSS line.
    return -1;
}
