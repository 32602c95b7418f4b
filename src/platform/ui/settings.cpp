// Settings, kept by QSettings in the system's own format and place.
#include "platform/ui/engine.h"

#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {

// Opened for each call: the few calls come at start, and no QSettings outlives the application.
std::unique_ptr<QSettings> Remembered() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "ZEK640", "ZEK640 Logger");
}

// Written out at once: a program that is killed later keeps what it was told.
int Written(QSettings &settings) {
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : -1;
}

} // namespace

int GetSetting(const char *key, std::string *value) {
    if (!key || !value)
        return 0;
    const std::unique_ptr<QSettings> settings = Remembered();
    if (!settings->contains(key))
        return 0;
    *value = settings->value(key).toString().toStdString();
    return 1;
}

int SetSetting(const char *key, const char *value) {
    if (!key || !value)
        return -1;
    const std::unique_ptr<QSettings> settings = Remembered();
    settings->setValue(key, QString::fromUtf8(value));
    return Written(*settings);
}

int RemoveSetting(const char *key) {
    if (!key)
        return -1;
    const std::unique_ptr<QSettings> settings = Remembered();
    settings->remove(key);
    return Written(*settings);
}

// The settings go into a file of their own, in a folder that is made when it is missing.
std::string SettingsWriteProblem(void) {
    const QFileInfo file(Remembered()->fileName());
    if (file.exists())
        return file.isWritable() ? std::string()
                                 : "The settings file " + file.filePath().toStdString() + " is read-only.";
    const QString folder = file.absolutePath();
    QString nearest = folder;
    while (!QFileInfo::exists(nearest) && QFileInfo(nearest).absolutePath() != nearest)
        nearest = QFileInfo(nearest).absolutePath();
    if (QFileInfo(nearest).isWritable())
        return std::string();
    if (nearest == folder)
        return "The settings folder " + folder.toStdString() + " is read-only.";
    return "The settings folder " + folder.toStdString() + " cannot be made: " + nearest.toStdString() +
           " is read-only.";
}
