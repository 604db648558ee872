// Shell open requests over a local socket.

#include "memora/shell/shellopen.h"

#include "memora/knowledge/dbaddress.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace {

// Passes file names from one process to another of the same user over a local socket. Listen
// claims the socket after checking the file's owner and probing for a live instance; Send
// connects, writes one line per file and disconnects. On the server side each connection collects
// bytes in a buffer of its own, and the disconnect, not a line end, starts the splitting and the
// callback. Receiving needs a running event loop; Send does its own waiting.
constexpr qint64 kMaxRequestBytes = 1 << 20; // a longer request is dropped
constexpr int kConnectMilliseconds = 2000;

// True when no other user owns the socket file at strName (a socket that
// another user placed in a shared folder is neither used nor removed).
bool OwnedByUs(const QString& strName) {
    // A missing file counts as ours, so Listen may go on to create the socket, while Send fails
    // later at the connect.
    const QFileInfo info(strName);
    return !info.exists() || info.ownerId() == uint(getuid());
}

} // namespace

CShellOpenServer::CShellOpenServer(Callback onFiles)
    : m_onFiles(std::move(onFiles)), m_pServer(new QLocalServer(this)) {
    // The option is applied when the socket is made, so it has to be set before Listen calls
    // listen.
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(m_pServer, &QLocalServer::newConnection, this, [this] { OnNewConnection(); });
}

CShellOpenServer::~CShellOpenServer() = default;

QString CShellOpenServer::DefaultName() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/memora-shell");
    return QDir::tempPath() + QStringLiteral("/memora-shell-%1").arg(getuid());
}

bool CShellOpenServer::Listen(const QString& strName) {
    if (!OwnedByUs(strName))
        return false;
    // Listening replaces an existing socket file, so ask first whether an
    // instance answers there; a file that nobody answers on is left over.
    if (QFileInfo::exists(strName)) {
        QLocalSocket probe;
        probe.connectToServer(strName);
        if (probe.waitForConnected(kConnectMilliseconds))
            return false;
        QLocalServer::removeServer(strName);
    }
    return m_pServer->listen(strName);
}

QString CShellOpenServer::ServerName() const {
    return m_pServer->fullServerName();
}

void CShellOpenServer::OnNewConnection() {
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        auto* pBuffer = new QByteArray;
        QObject::connect(pSocket, &QLocalSocket::readyRead, pSocket, [pSocket, pBuffer] {
            pBuffer->append(pSocket->readAll());
            if (pBuffer->size() > kMaxRequestBytes) {
                // abort runs the disconnected handler at once, and that handler deletes pBuffer.
                // So the buffer is cleared first, to report no files, and must not be touched
                // after the abort.
                pBuffer->clear();
                pSocket->abort();
            }
        });
        QObject::connect(pSocket, &QLocalSocket::disconnected, this, [this, pSocket, pBuffer] {
            // Bytes may still be unread when the connection ends; without this read the last files
            // of a request could be lost.
            pBuffer->append(pSocket->readAll());
            QStringList files;
            for (const QByteArray& line : pBuffer->split('\n'))
                if (!line.isEmpty())
                    files << QString::fromUtf8(line);
            delete pBuffer;
            pSocket->deleteLater();
            // The probe in Listen connects and sends nothing, so it arrives here with an empty
            // list and causes no callback.
            if (!files.isEmpty() && m_onFiles)
                m_onFiles(files);
        });
    }
}

bool CShellOpenServer::Send(const QStringList& files, const QString& strName) {
    if (!OwnedByUs(strName))
        return false;
    QLocalSocket socket;
    socket.connectToServer(strName);
    if (!socket.waitForConnected(kConnectMilliseconds))
        return false;
    QByteArray request;
    for (const QString& file : files) {
        // A server address must not be taken for a relative path. A plain name is resolved here
        // because the receiver may run in another folder: a.mdb sent from /work goes out as
        // /work/a.mdb.
        const bool bServer = CDbAddress::IsServerAddress(file.toStdString());
        request += (bServer ? file : QFileInfo(file).absoluteFilePath()).toUtf8() + '\n';
    }
    socket.write(request);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(kConnectMilliseconds))
            return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMilliseconds);
    return true;
}
