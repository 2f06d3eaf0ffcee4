#pragma once

#include <QString>
#include <QThread>
#include <optional>

class PreferenceStore;

// How the cameras of one run are set up: their stream addresses (the preferences "cameraUrl<N>"), generated
// pictures for cameras without one (the demonstration), the priority of the players' threads and the folder
// where the pictures of stored receipts are kept: "snapshots/<receipt id>/camera<N>.jpg" in the user's data
// folder (readable by its owner only).
class CameraSettings final {
public:
    CameraSettings(const PreferenceStore& preferences, QString dataFolder);

    // The address saved under the preference "cameraUrl<number>"; empty when none is (a generated test picture
    // instead while demo pictures are on). A preference file that cannot be read is logged and gives none.
    QString address(int number) const;

    // Generated pictures of different patterns and sizes for cameras without an address.
    void setDemoPictures(bool on) { m_demoPictures = on; }
    static QString demoPicture(int number);

    // QThread::IdlePriority (Linux: SCHED_IDLE, which the threads libmpv starts from the player's inherit): a
    // camera takes what the weight, the form and the send leave over, never the other way round. Tests raise
    // it: beside other tests that keep both cores busy, an idle player can wait for minutes.
    QThread::Priority playerPriority() const { return m_playerPriority; }
    void setPlayerPriority(QThread::Priority priority) { m_playerPriority = priority; }

    // The file for camera `camera` (from 0) of the receipt; none when the server's id is not a plain name (only
    // letters, digits, '-' and '_', at most 64), since it becomes part of a path.
    std::optional<QString> snapshotPath(const QString& receiptId, int camera) const;
    // The first camera's picture kept for the receipt; empty when there is none.
    QString firstSnapshot(const QString& receiptId, int cameras = 4) const;

private:
    const PreferenceStore& m_preferences;
    QString m_dataFolder;
    bool m_demoPictures = false;
    QThread::Priority m_playerPriority = QThread::IdlePriority;
};
