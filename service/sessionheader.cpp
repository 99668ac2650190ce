// Connections the redirect module diverted. The program's own socket was
// connected to the service and starts with the module's header: where the
// program wanted to go (then the session goes on as for a SOCKS5 CONNECT,
// without the replies), or, on a connection of the module's own, a
// question to the name map (answered, then closed).
#include "session.h"

#include "keepalive.h"
#include "namemap.h"
#include "proxyheader.h"
#include "service.h"
#include "svclog.h"

#include <sys/socket.h>

namespace svc {

void Session::ProcessRedirectHeader()
{
    proxyheader::Request header;
    switch (proxyheader::Parse(fromClient_.buffer.Data(), fromClient_.buffer.Size(), header)) {
    case socks5::Parse::Incomplete:
        return;
    case socks5::Parse::Bad:
        Reset("not a redirect header");
        return;
    case socks5::Parse::Done:
        break;
    }
    fromClient_.buffer.Consume(header.size);
    diverted_ = true;

    switch (header.kind) {
    case proxyheader::Request::Kind::NameToAddress:
        Answer(proxyheader::AddressAnswer(service_.NameMapping().AddressFor(header.name)));
        return;
    case proxyheader::Request::Kind::AddressToName:
        Answer(proxyheader::NameAnswer(service_.NameMapping().NameOf(header.address)));
        return;
    case proxyheader::Request::Kind::Datagram:
    case proxyheader::Request::Kind::DatagramConnect:
        Reset("a datagram header on a stream");
        return;
    case proxyheader::Request::Kind::Connect:
        break;
    }

    Target target = header.target;
    // An address that stands for a name: the name goes on, never the address.
    if (!service_.NameMapping().PutNameBack(target)) {
        Reset("no name stands for " + target.address.HostText());
        return;
    }
    request_.command = socks5::kCmdConnect;
    request_.target = target;
    state_ = State::Deciding;
    Detail("diverted CONNECT " + target.ToString());
    Decide();
}

void Session::Answer(const std::string& answer)
{
    client_.pending = answer;
    state_ = State::Failing; // closes once the answer is out
    deadlineMs_ = NowMs() + 5000;
    Send(client_);
    if (state_ != State::Closed)
        UpdateInterest();
}

void Session::Reset(const std::string& why)
{
    if (client_.fd.IsOpen())
        ResetOnClose(client_.fd.Get());
    Close(why.c_str());
}

} // namespace svc
