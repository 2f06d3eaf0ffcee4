#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

// One terminal for one user's data folder, so that two never fight for the scale's COM port or write one journal.
// The first start holds a lock file in the data folder (QLockFile: a lock whose process died is taken over) and
// listens on a local socket named after the folder; a later start finds the lock held, asks the first over that
// socket to bring its window forward, and ends.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    static inline const QString lockFileName = QStringLiteral("terminal.lock");

    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;
    Q_DISABLE_COPY_MOVE(SingleInstance)

    // Takes the lock and starts listening; false when another terminal holds it.
    bool claim();
    // Asks the terminal that holds the lock to come forward; false when none answered within a second.
    bool askFirstToComeForward();

    // The local socket's name for `dataFolder`: the same for every start on the folder, no path in it.
    static QString socketName(const QString& dataFolder);

Q_SIGNALS:
    // A later start asked this terminal to come forward.
    void comeForwardAsked();

private:
    const QString m_socketName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
