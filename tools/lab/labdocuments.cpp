/*
 * Produces the byte bodies the lab's web endpoints serve: the XML server list, an nginx-style HTML
 * error page, the rules list, the version line and the demo page. Every caller-supplied text
 * passes through Escaped before it is placed inside markup.
 */
#include "labdocuments.h"

namespace {

QByteArray Escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Writes one indented <key>value</key> line. Only the value is escaped, so key must be a plain tag
// name.
void AddField(QByteArray& out, const char* key, const QString& value)
{
    out += "  <";
    out += key;
    out += '>';
    out += Escaped(value);
    out += "</";
    out += key;
    out += ">\n";
}

} // namespace

QByteArray ServerListDocument(const QVector<LabServer>& servers)
{
    QByteArray out;
    // Reserves about 300 bytes per server plus one more share for the header; this estimate only
    // saves regrowth.
    out.reserve(300 * (servers.size() + 1));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Array>\n";
    for (const LabServer& server : servers) {
        out += " <Element>\n";
        AddField(out, "tag", server.tag);
        AddField(out, "country", server.country);
        AddField(out, "city", server.city);
        AddField(out, "ip", server.address.toString());
        AddField(out, "port", QString::number(server.port));
        AddField(out, "protocol", server.protocol);
        // user and pass are written only together, and only when the server has a login. A port
        // still at 0 is written as 0.
        if (!server.user.isEmpty()) {
            AddField(out, "user", server.user);
            AddField(out, "pass", server.pass);
        }
        AddField(out, "image", QStringLiteral("flags/%1.png").arg(server.flag));
        AddField(out, "strength", QString::number(server.strength));
        out += " </Element>\n";
    }
    out += "</Array>\n";
    return out;
}

QByteArray HtmlErrorPage(int status, const QByteArray& reason)
{
    // The title appears twice: status 404 with reason Not Found gives "404 Not Found" in both the
    // title and the heading.
    const QByteArray title = QByteArray::number(status) + ' ' + reason;
    return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title
        + "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
}

QByteArray DefaultRulesList()
{
    return "# Tarnwick lab rules list: destinations that always go direct.\n"
           "direct direct.lab.invalid\n"
           "direct 198.51.100.0/24\n";
}

QByteArray VersionReply(const QString& version)
{
    return version.toUtf8() + "\r\n";
}

QByteArray HelloPage(const QString& peer, const QString& via)
{
    QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Tarnwick lab</title></head>\n"
                      "<body>\n<h1>Hello from the Tarnwick lab</h1>\n<p>This page saw you coming from <b>"
        + Escaped(peer) + "</b>";
    if (!via.isEmpty())
        page += ", the lab server <b>" + Escaped(via) + "</b>";
    page += ".</p>\n</body></html>\n";
    return page;
}
