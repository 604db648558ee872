// Shell open requests: `memora --shell-open FILE...` hands its files to a
// running instance over a local socket.
//
// The socket lives in the user's runtime folder ($XDG_RUNTIME_DIR, else the
// temporary folder with the user's id in its name) and only the same user
// may connect. A request is the files' absolute paths, UTF-8, one per line;
// the connection's end completes it. The server hands the files of each
// complete request to its callback; it neither opens nor checks them.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;

class CShellOpenServer : public QObject {
public:
    using Callback = std::function<void(const QStringList& files)>;

    explicit CShellOpenServer(Callback onFiles);
    ~CShellOpenServer() override;

    // Starts listening on strName; false when another instance listens
    // there already or the socket cannot be made.
    bool Listen(const QString& strName = DefaultName());
    QString ServerName() const;

    // The socket name of this user's instances.
    static QString DefaultName();
    // Sends files (made absolute against the current folder; server
    // addresses as they are) to the instance listening on strName; false
    // when none answers.
    static bool Send(const QStringList& files, const QString& strName = DefaultName());

private:
    void OnNewConnection();

    Callback m_onFiles;
    QLocalServer* m_pServer;
};
