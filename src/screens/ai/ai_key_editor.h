#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AIKeyStore;
class PreferencesStore;

// The key dialog of the AI screens: asked for when no key is stored, and to replace a key the
// service refused. Saving stores the trimmed text and sends nothing.
class AIKeyEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AIHub")
    Q_PROPERTY(QString serviceId READ serviceId NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)

public:
    AIKeyEditor(const PreferencesStore &prefs, AIKeyStore &keys, QObject *parent = nullptr);

    QString serviceId() const { return m_serviceId; }
    QString title() const { return m_title; }
    QString hint() const { return m_hint; }

    // Prepares the dialog for the service; false when the id names none.
    Q_INVOKABLE bool begin(const QString &serviceId);
    // Stores the trimmed text as the service's key (saved() or failed(text) follows).
    Q_INVOKABLE void save(const QString &typed);

signals:
    void changed();
    void saved(const QString &serviceId);
    void failed(const QString &text);

private:
    const PreferencesStore &m_prefs;
    AIKeyStore &m_keys;
    QString m_serviceId;
    QString m_title;
    QString m_hint;
};
